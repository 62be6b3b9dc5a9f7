/*
 * Checks the type lookup, the sort keys and the orderings against hand-written expectations, with
 * key bytes spelled out in hex. The two ways to build a key, NameKey for a whole name and
 * AppendNameKey character by character, are also compared with each other across the Unicode
 * range. For the orderings, Sorted and the album test fill a vector of records, sort a list of
 * pointers into it and copy the names out in their new order, so the records must stay in place
 * while the list is in use.
 */
#include "server/model/file_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // The unsigned loop variable keeps the shift from going negative for bytes above 0x7f: 0xd6
  // indexes 13 and then 6, giving "d6".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(GetFileTypeTest, TypeFromTheLastExtensionOfTheLastElement) {
  struct Case {
    const char* name;
    const char* ext;
    const char* type;
  };
  // A dot counts only after the last slash or backslash, so "a.b\README" has no extension.
  // "trailing." yields ".", which is not empty but is not in the table either, and ".profile" is
  // all extension.
  const Case cases[] = {
      {"Photo.JPG", ".jpg", "pic"},
      {"photo.jpeg", ".jpeg", "pic"},
      {"movie.MKV", ".mkv", "video"},
      {"notes.text", ".text", "file"},
      {"README", "", "file"},
      {"a.tar.gz", ".gz", "zip"},
      {"book.tea", ".tea", "enc"},
      {"song.FLAC", ".flac", "audio"},
      {"x.torrent", ".torrent", "bt"},
      {"a.b\\README", "", "file"},
      {"dir.d/report.PDF", ".pdf", "pdf"},
      {"trailing.", ".", "file"},
      {".profile", ".profile", "file"},
  };
  for (const Case& c : cases) {
    const ExtType t = GetFileType(c.name);
    EXPECT_EQ(t.ext, c.ext) << c.name;
    EXPECT_EQ(t.type.String(), c.type) << c.name;
  }
  // The extensions ".heic" and ".hevc" differ by one letter yet belong to different groups,
  // picture and video.
  EXPECT_TRUE(GetFileType("a.heic").type.IsImage());
  EXPECT_TRUE(GetFileType("a.hevc").type.IsVideo());
  EXPECT_TRUE(GetFileType("a.pcm").type.IsAudio());
  EXPECT_FALSE(GetFileType("a.txt").type.IsImage());
}

TEST(NameKeyTest, LowerCasedGB18030Bytes) {
  // The four UTF-8 bytes f0 a0 80 80 decode to U+20000, beyond the Basic Multilingual Plane.
  const std::pair<const char*, const char*> cases[] = {
      {"ABC.txt", "6162632e747874"},
      {"中", "d6d0"},
      {"啊", "b0a1"},
      {"Ä", "81308a31"},                 // lower-cased to U+00E4 first, which is outside GBK
      {"\xf0\xa0\x80\x80", "95328236"},  // outside GBK: four bytes
      {"", ""},
  };
  for (const auto& [name, hex] : cases) EXPECT_EQ(Hex(NameKey(name)), hex) << name;

  std::string out;
  EXPECT_TRUE(UTF82GBK("中a", &out).ok());
  EXPECT_EQ(Hex(out), "d6d061");
  // The literal is split because a hex escape takes in every hex digit that follows it, and "c" is
  // one.
  EXPECT_FALSE(UTF82GBK("ab\xff"
                        "c",
                        &out)
                   .ok());
  EXPECT_EQ(out, "ab") << "the bytes converted before the error";
  // NameKey drops the error: LowerText passes 0xff through unchanged, the converter stops there,
  // and the lower-cased "ab" remains.
  EXPECT_EQ(NameKey("Ab\xff"), "ab");
}

// The character-by-character key must equal the whole-name conversion, alone and in runs.
TEST(NameKeyTest, AppendedKeyEqualsTheWholeNameConversion) {
  // A separate encoder, since the one in the implementation sits in an unnamed namespace. For
  // example, U+4E2D becomes e4 b8 ad.
  auto utf8 = [](uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xc0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xe0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      s += static_cast<char>(0xf0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
  };
  auto appended = [](const std::string& name) {
    // If the key replaced the existing text instead of following it, substr(1) would cut off its
    // first byte and the comparison would fail.
    std::string out = "x";  // appended after what is there
    AppendNameKey(name, &out);
    return out.substr(1);
  };
  // Every character of the Basic Multilingual Plane alone (which fills the remembered codes)
  // and in runs, and the planes above, where the converter maps ranges alike, sampled.
  int mismatches = 0;
  std::string run;
  for (uint32_t cp = 1; cp <= 0x10ffff; cp += cp < 0x30000 ? 1 : 101) {
    // Surrogates have no valid UTF-8 form, and DecodeUtf8 refuses them.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const std::string one = utf8(cp);
    // The counter goes up only after a difference, because && stops early. All differences are
    // counted, but single characters and runs together report just the first five.
    if (cp < 0x10000 && appended(one) != NameKey(one) && ++mismatches <= 5) {
      ADD_FAILURE() << "U+" << std::hex << cp;
    }
    run += one;
    // With three-byte characters a run closes after 134 of them, at 402 bytes. A character the
    // converter refuses must end both keys at the same point.
    if (run.size() >= 400) {
      if (appended(run) != NameKey(run) && ++mismatches <= 5) {
        ADD_FAILURE() << "run ending at U+" << std::hex << cp;
      }
      run.clear();
    }
  }
  EXPECT_EQ(mismatches, 0);
  // These reach the special paths: 0xff and the cut-off sequence e4 b8 fall back to NameKey, the
  // Kelvin sign U+212A lower-cases to a plain ASCII "k", and U+1F600 lies above the table of
  // remembered codes.
  for (const std::string name : {"IMG_0001.JPG", "照片_12.MP4",
                                 "Ab\xff"
                                 "c",
                                 "\xe4\xb8",
                                 "K\xe2\x84\xaa"
                                 "elvin",
                                 "mIxEd \xc3\x84\xc3\xb6 \xf0\x9f\x98\x80.png", ""}) {
    EXPECT_EQ(Hex(appended(name)), Hex(NameKey(name))) << name;
  }
}

TEST(CompareGBKTest, UnsignedBytesAndPrefixes) {
  struct Case {
    std::string a, b;
    bool less;
  };
  // Equal texts must give false, as std::stable_sort needs a strict ordering. Compared as signed
  // chars, 0xb0 would come before "a".
  const Case cases[] = {
      {"a", "b", true},        {"b", "a", false},        {"a", "a", false},
      {"a", "ab", true},       {"ab", "a", false},       {"", "a", true},
      {"a", "\xb0\xa1", true}, {"\xb0\xa1", "a", false},  // high bytes sort last
  };
  for (const Case& c : cases) EXPECT_EQ(CompareGBK(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Files made from "name" or "name/" (a folder), with a size and a time.
struct Entry {
  std::string name;
  int64_t size = 0;
  int64_t time = 0;
};

std::vector<std::string> Sorted(const std::vector<Entry>& entries, const char* order) {
  std::vector<File> files;
  for (const Entry& e : entries) {
    File f;
    // The empty check comes first because back() on an empty string is undefined.
    const bool dir = !e.name.empty() && e.name.back() == '/';
    f.Name = dir ? e.name.substr(0, e.name.size() - 1) : e.name;
    f.Type = dir ? kTypeDir : GetFileType(f.Name).type.String();
    f.Size = e.size;
    f.ModTime = e.time;
    files.push_back(f);
  }
  FileList list;
  // Pointers are taken only once the vector is full, since a push_back that reallocates would
  // leave earlier ones dangling.
  for (File& f : files) list.push_back(&f);
  SortFiles(list, order);
  std::vector<std::string> out;
  for (const File* f : list) out.push_back(f->Name + (f->Type == kTypeDir ? "/" : ""));
  return out;
}

TEST(SortFilesTest, FoldersFirstThenTheOrderKey) {
  using V = std::vector<std::string>;
  const std::vector<Entry> names = {{"b"}, {"A"}, {".hidden"}, {"Z/"}, {"a/"}};
  // The keys are "a" and "z" for the folders, then ".hidden", "a" and "b". Descending order
  // reverses each group but keeps folders in front.
  EXPECT_EQ(Sorted(names, "name_asc"), (V{"a/", "Z/", ".hidden", "A", "b"}));
  EXPECT_EQ(Sorted(names, "name_desc"), (V{"Z/", "a/", "b", "A", ".hidden"}));
  // An unknown order word skips the sort altogether, so even the folders stay where they were.
  EXPECT_EQ(Sorted(names, "date_asc"), (V{"b", "A", ".hidden", "Z/", "a/"}));
  EXPECT_EQ(Sorted(names, "none"), (V{"b", "A", ".hidden", "Z/", "a/"}));

  // By GB18030 codes, not by code point: 啊 (U+554A, B0A1) before 中 (U+4E2D, D6D0).
  EXPECT_EQ(Sorted({{"中.txt"}, {"啊.txt"}, {"Zebra"}, {"apple"}}, "name_asc"),
            (V{"apple", "Zebra", "啊.txt", "中.txt"}));

  // Size and time rank the two files in opposite ways, so reading the wrong field would show. The
  // folder has the smallest time and still leads in descending order.
  const std::vector<Entry> sized = {{"ten", 10, 3}, {"d/", 0, 1}, {"twenty", 20, 2}};
  EXPECT_EQ(Sorted(sized, "size_desc"), (V{"d/", "twenty", "ten"}));
  EXPECT_EQ(Sorted(sized, "size_asc"), (V{"d/", "ten", "twenty"}));
  EXPECT_EQ(Sorted(sized, "time_asc"), (V{"d/", "twenty", "ten"}));
  EXPECT_EQ(Sorted(sized, "time_desc"), (V{"d/", "ten", "twenty"}));
}

TEST(SortFilesTest, NameOrdersRecomputeTheKey) {
  File f;
  f.Name = "B";
  f.GBKName = "stale";
  FileList list{&f};
  // A single entry needs no comparison, so the new key can come only from the fill step that
  // precedes the sort.
  SortFiles(list, "name_asc");
  EXPECT_EQ(f.GBKName, "b");
}

TEST(SortAlbumsTest, NamedGroupsFirstThenUnknownOnes) {
  std::vector<Album> albums(4);
  const char* artists[] = {"Zhou", "#", "", "adele"};
  const char* names[] = {"b", "a", "#", "c"};
  for (int i = 0; i < 4; ++i) {
    albums[i].Artist = artists[i];
    albums[i].AlbumName = names[i];
  }
  // Each call keys the same albums again, so the album_name run overwrites the keys left by the
  // artist run.
  auto order = [&](const char* group) {
    AlbumList list;
    for (Album& a : albums) list.push_back(&a);
    SortAlbums(list, group);
    std::vector<std::string> out;
    for (const Album* a : list) out.push_back(a->Artist);
    return out;
  };
  const auto by_artist = order("artist");
  ASSERT_EQ(by_artist.size(), 4u);
  EXPECT_EQ(by_artist[0], "adele");
  EXPECT_EQ(by_artist[1], "Zhou");
  // Unknown groups compare as equal, whether empty or "#", so either order is accepted here.
  EXPECT_TRUE((by_artist[2] == "#" && by_artist[3] == "") ||
              (by_artist[2] == "" && by_artist[3] == "#"));
  // Album names a, b and c belong to the artists "#", "Zhou" and "adele". The album named "#" goes
  // last, and its artist is empty.
  EXPECT_EQ(order("album_name"), (std::vector<std::string>{"#", "Zhou", "adele", ""}));
  // The exact text can be compared because ordered_json keeps insertion order. The key filled by
  // the sorts does not appear in it.
  EXPECT_EQ(albums[0].ToJSON().dump(), R"({"album_name":"b","artist":"Zhou","count":0})");
}

}  // namespace
}  // namespace model
