// The program's built-in identity: the words the command line, the service and the banner use,
// and the version the build record carries.
#ifndef SERVER_MAIN_VERSION_H_
#define SERVER_MAIN_VERSION_H_

namespace brevane {

inline constexpr char kProgramWord[] = "brevane";  // log tag, log file, console texts
inline constexpr char kLogTag[] = "[brevane]";
inline constexpr char kLogFileName[] = "brevane.log";
inline constexpr char kServiceName[] = "Brevane";
inline constexpr char kServiceDisplayName[] = "Brevane";
inline constexpr char kServiceDescription[] = "Quorrel Service for Varnek PC on Windows";
inline constexpr char kServiceArgument[] = "service";
inline constexpr char kBrand[] = "Varnek";
inline constexpr char kVersion[] = "1.0.0.5";
inline constexpr char kBuildDate[] = "2021-01-29";

}  // namespace brevane

#endif  // SERVER_MAIN_VERSION_H_
