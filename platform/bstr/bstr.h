/* Length-prefixed UTF-16 strings as the update library hands them to its host: a 32-bit byte
 * length before the text and a 0 after it. The pointer names the first character, so the text
 * reads as a zero-terminated string too. The caller frees every string it receives. */
#ifndef PLATFORM_BSTR_BSTR_H_
#define PLATFORM_BSTR_BSTR_H_

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#define BSTR_EXPORT __attribute__((visibility("default")))

typedef char16_t* BSTR;

/* A new string of `length` characters copied from `text` (zeros when `text` is NULL).
 * NULL when memory runs out or the byte length would not fit in 32 bits. */
BSTR_EXPORT BSTR SysAllocStringLen(const char16_t* text, unsigned int length);

/* The number of characters (the prefix divided by 2); 0 for NULL. */
BSTR_EXPORT unsigned int SysStringLen(BSTR text);

/* Frees a string made by SysAllocStringLen; NULL is ignored. */
BSTR_EXPORT void SysFreeString(BSTR text);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_BSTR_BSTR_H_ */
