#include "server/http/detail/multipart.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "server/http/form.h"
#include "server/http/testing.h"

namespace http {
namespace {

using common::testing::TempDir;

using detail::MultipartParser;
using detail::MultipartStatus;
using detail::PartHeader;

constexpr const char* kB = "XyZ123";

struct Part {
  std::string name, filename, content_type, data;
  bool operator==(const Part&) const = default;
  friend void PrintTo(const Part& p, std::ostream* os) {
    *os << "{" << p.name << ", " << p.filename << ", " << p.content_type << ", " << p.data.size()
        << " bytes}";
  }
};

// Records every part, and checks the callbacks come in a sane order.
class Collector : public detail::MultipartSink {
 public:
  std::vector<Part> parts;
  bool open = false;
  bool OnPartBegin(const PartHeader& h) override {
    EXPECT_FALSE(open);
    open = true;
    parts.push_back({h.name, h.filename, h.content_type, ""});
    return true;
  }
  bool OnPartData(const char* d, size_t n) override {
    EXPECT_TRUE(open);
    EXPECT_GT(n, 0u);
    parts.back().data.append(d, n);
    return true;
  }
  bool OnPartEnd() override {
    EXPECT_TRUE(open);
    open = false;
    return true;
  }
};

struct Outcome {
  MultipartStatus status;
  std::vector<Part> parts;
};

// Feeds body in chunks of the given sizes (cycled); 0 means all at once.
Outcome Parse(const std::string& body, std::vector<size_t> chunks = {0},
              const std::string& boundary = kB) {
  Collector c;
  MultipartParser p(boundary, &c, 8 * 1024, 1000);
  MultipartStatus st = MultipartStatus::kOk;
  size_t off = 0, i = 0;
  while (off < body.size() && st == MultipartStatus::kOk) {
    size_t n = chunks[i++ % chunks.size()];
    if (n == 0 || n > body.size() - off) n = body.size() - off;
    st = p.Feed(std::string_view(body).substr(off, n));
    off += n;
    EXPECT_LE(p.buffered(), 8 * 1024 + 1100u);  // a part header, or a delimiter and its padding
  }
  if (st == MultipartStatus::kOk) st = p.Finish();
  return {st, c.parts};
}

std::string Field(const std::string& name, const std::string& value) {
  return std::string("--") + kB + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}
std::string FilePart(const std::string& name, const std::string& filename,
                     const std::string& data) {
  return std::string("--") + kB + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + filename + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n";
}
std::string Close() { return std::string("--") + kB + "--\r\n"; }

struct Case {
  const char* what;
  std::string body;
  MultipartStatus status;
  std::vector<Part> parts;  // checked when status is kOk
};

std::vector<Case> Cases() {
  const std::string b = kB;
  return {
      {"values and a file",
       Field("pid", "") + Field("offset", "42") +
           FilePart("file", "a.jpg", std::string("\x00\x01\r\n--Xy\r\n", 10) + b) + Close(),
       MultipartStatus::kOk,
       {{"pid", "", "", ""},
        {"offset", "", "", "42"},
        {"file", "a.jpg", "image/jpeg", std::string("\x00\x01\r\n--Xy\r\n", 10) + b}}},
      {"preamble, padding and epilogue",
       "ignored preamble\r\n--" + b + " \t\r\n" +
           "Content-Disposition: form-data; name=a\r\n\r\nv\r\n--" + b + "--\r\nepilogue",
       MultipartStatus::kOk,
       {{"a", "", "", "v"}}},
      {"delimiter-like line inside data",
       Field("a", "x\r\n--" + b + "Z tail") + Close(),
       MultipartStatus::kOk,
       {{"a", "", "", "x\r\n--" + b + "Z tail"}}},
      {"empty form", Close(), MultipartStatus::kOk, {}},
      {"empty filename is a value",
       FilePart("f", "", "v") + Close(),
       MultipartStatus::kOk,
       {{"f", "", "image/jpeg", "v"}}},
      {"extended filename",
       "--" + b +
           "\r\nContent-Disposition: form-data; name=f; filename=a; "
           "filename*=UTF-8''%E4%B8%AD.jpg\r\n\r\nd\r\n" +
           Close(),
       MultipartStatus::kOk,
       {{"f", "\xE4\xB8\xAD.jpg", "", "d"}}},
      {"no opening delimiter", "just text", MultipartStatus::kMalformed, {}},
      {"no closing delimiter", Field("a", "1"), MultipartStatus::kMalformed, {}},
      {"truncated in data", Field("a", "1").substr(0, 60), MultipartStatus::kMalformed, {}},
      {"truncated in headers", "--" + b + "\r\nContent-Dispo", MultipartStatus::kMalformed, {}},
      {"garbage after delimiter", "--" + b + " x\r\n\r\n", MultipartStatus::kBadBoundaryLine, {}},
      {"no Content-Disposition",
       "--" + b + "\r\nContent-Type: text/plain\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kBadDisposition,
       {}},
      {"no header lines",
       "--" + b + "\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kBadDisposition,
       {}},
      {"disposition without name",
       "--" + b + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kBadDisposition,
       {}},
      {"disposition not form-data",
       "--" + b + "\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kBadDisposition,
       {}},
      {"unclosed quote",
       "--" + b + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kBadDisposition,
       {}},
      {"header line without colon",
       "--" + b + "\r\nnonsense\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kMalformed,
       {}},
      {"filename with ../",
       FilePart("f", "../etc/passwd", "x") + Close(),
       MultipartStatus::kBadName,
       {}},
      {"filename with backslash",
       FilePart("f", "a\\\\b", "x") + Close(),
       MultipartStatus::kBadName,
       {}},
      {"filename ..", FilePart("f", "..", "x") + Close(), MultipartStatus::kBadName, {}},
      {"filename with NUL",
       FilePart("f", std::string("a\0b", 3), "x") + Close(),
       MultipartStatus::kBadName,
       {}},
      {"field name with NUL",
       Field(std::string("a\0b", 3), "x") + Close(),
       MultipartStatus::kBadName,
       {}},
      {"part header over 8 KiB",
       "--" + b + "\r\nContent-Disposition: form-data; name=a\r\nX: " + std::string(9000, 'h') +
           "\r\n\r\nx\r\n" + Close(),
       MultipartStatus::kHeaderTooLarge,
       {}},
  };
}

TEST(HttpMultipartTest, CasesGiveTheSameOutcomeHoweverTheBodyIsSplit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    Outcome whole = Parse(c.body);
    EXPECT_EQ(whole.status, c.status) << detail::MultipartStatusText(whole.status);
    if (c.status == MultipartStatus::kOk) {
      EXPECT_EQ(whole.parts, c.parts);
    }
    for (std::vector<size_t> chunks : {std::vector<size_t>{1}, {2, 7}, {3, 1, 64}}) {
      Outcome split = Parse(c.body, chunks);
      EXPECT_EQ(split.status, whole.status);
      if (c.status == MultipartStatus::kOk) {
        EXPECT_EQ(split.parts, whole.parts);
      }
    }
  }
}

TEST(HttpMultipartTest, TenThousandEmptyPartsStopAtTheLimit) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += Field("p", "");
  body += Close();
  Collector c;
  MultipartParser p(kB, &c, 8 * 1024, 1000);
  EXPECT_EQ(p.Feed(body), MultipartStatus::kTooManyParts);
  EXPECT_EQ(c.parts.size(), 1000u);
}

TEST(HttpMultipartBoundaryTest, ContentTypes) {
  struct {
    std::string type;
    bool ok;
    std::string boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", true, "abc"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"", true, "a b:c"},
      {"multipart/form-data", false, ""},
      {"multipart/form-data; boundary=", false, ""},
      {"multipart/form-data; boundary=" + std::string(70, 'a'), true, std::string(70, 'a')},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), false, ""},
      {"multipart/form-data; boundary=\"ends in blank \"", false, ""},
      {"multipart/form-data; boundary=a\x01"
       "b",
       false, ""},
      {"multipart/form-data; boundary=\"a;b\"", false, ""},
      {"multipart/mixed; boundary=abc", false, ""},
      {"application/x-www-form-urlencoded", false, ""},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(MultipartBoundary(c.type, &got), c.ok) << c.type;
    if (c.ok) {
      EXPECT_EQ(got, c.boundary) << c.type;
    }
  }
}

// A temporary folder standing in for the server's temp folder; checks nothing is left in it.
class HttpFormTest : public ::testing::Test {
 protected:
  TestRequest Multipart(std::string body) {
    TestRequest r;
    r.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kB}};
    r.body = std::move(body);
    r.temp_dir = dir_;
    return r;
  }
  // A form on the budget: its "session" field first, then a file part of `file` bytes.
  TestRequest SessionForm(const std::string& session, size_t file, BodyBudget* budget,
                          int64_t limit) {
    TestRequest r = Multipart(Field("session", session) +
                              FilePart("file", "f.bin", std::string(file, 'f')) + Close());
    r.body_bytes = budget;
    r.body_budget = limit;
    return r;
  }
  size_t Entries() const {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      ++n;
    return n;
  }
  static std::string ReadAll(const FormFile& f) {
    auto r = f.Open();
    std::string out;
    char buf[1000];
    size_t n;
    while (r && r->Read(buf, sizeof buf, &n) && n > 0) out.append(buf, n);
    return out;
  }

  TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(HttpFormTest, LargeFilesSpillToPrivateFilesRemovedWithTheRequest) {
  const std::string small(100, 's'), large(300 * 1024, 'L');
  {
    TestContext t(Multipart(Field("name", "x") + FilePart("a", "a.bin", small) +
                            FilePart("b", "b.bin", large) + Close()));
    ASSERT_EQ(t->ParseForm(200 * 1024), BodyError::kNone);
    EXPECT_EQ(t->PostForm("name"), "x");
    EXPECT_EQ(t->FormValue("name"), "x");
    const FormFile* a = t->GetFormFile("a");
    const FormFile* b = t->GetFormFile("b");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->in_memory());
    ASSERT_FALSE(b->in_memory());
    EXPECT_EQ(ReadAll(*a), small);
    EXPECT_EQ(ReadAll(*b), large);
    EXPECT_EQ(b->size, static_cast<int64_t>(large.size()));
    struct stat st {};
    ASSERT_EQ(::stat(b->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(t->form()->spill_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(HttpFormTest, FailedFormLeavesNoSpillFile) {
  TestContext t(
      Multipart(FilePart("b", "b.bin", std::string(50000, 'L')) + "--" + kB + "\r\nbroken"));
  EXPECT_EQ(t->ParseForm(1000), BodyError::kMalformed);
  EXPECT_EQ(t->GetFormFile("b"), nullptr);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(HttpFormTest, AFilePartPastItsLimitStopsTheFormAndLeavesNoSpillFile) {
  const size_t limit = 50000;
  for (const size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    // One in memory, the next spilled: each counts on its own.
    TestContext t(Multipart(FilePart("a", "a.bin", std::string(limit, 'a')) +
                            FilePart("b", "b.bin", std::string(size, 'b')) + Close()));
    EXPECT_EQ(t->ParseForm(limit + 1000, limit),
              size > limit ? BodyError::kTooLarge : BodyError::kNone);
    const FormFile* b = t->GetFormFile("b");
    if (size > limit) {
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(Entries(), 0u);
    } else {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->size, static_cast<int64_t>(limit));
    }
  }
}

// A route's own limits: of the file fields it reads only the first part is kept, any other
// file part is read and dropped (never spilled); the whole body's content is bounded however
// many parts it comes in.
TEST_F(HttpFormTest, RouteLimitsKeepTheFirstPartItReadsAndBoundTheWholeBody) {
  const std::string big(300 * 1024, 'x');
  MultipartLimits limits;
  limits.max_memory = 1000;
  limits.keep_files = {"file"};
  {
    TestContext t(Multipart(Field("session", "s") + FilePart("extra", "e.bin", big) +
                            FilePart("file", "f.bin", "first") + FilePart("file", "g.bin", big) +
                            Close()));
    ASSERT_EQ(t->ParseForm(limits), BodyError::kNone);
    ASSERT_EQ(t->form()->files.size(), 1u);
    EXPECT_EQ(ReadAll(*t->GetFormFile("file")), "first");
    EXPECT_EQ(t->PostForm("session"), "s");
    EXPECT_EQ(Entries(), 0u);  // nothing spilled
  }
  const size_t whole = 2 * big.size() + 1;  // the parts' content, field included
  for (const size_t max_body : {whole, whole - 1}) {
    SCOPED_TRACE(max_body);
    limits.max_body = max_body;
    TestContext t(Multipart(Field("session", "s") + FilePart("file", "f.bin", big) +
                            FilePart("more", "m.bin", big) + Close()));
    EXPECT_EQ(t->ParseForm(limits), max_body < whole ? BodyError::kTooLarge : BodyError::kNone);
  }
  EXPECT_EQ(Entries(), 0u);
}

// The session "member" names member m1; any other names no one.
MultipartLimits M1Limits() {
  MultipartLimits limits;
  limits.member = [](const Form& f) {
    return f.Value("session") == "member" ? std::string("m1") : std::string();
  };
  return limits;
}

// Values and files held in memory count against the server's body budget: past it the request
// is answered 503 and closed, and what a form held goes back when it goes. A member's form counts
// as that member's, within the whole budget and the member's own eighth of it.
TEST_F(HttpFormTest, FormMemoryCountsAgainstTheBodyBudget) {
  // A quarter kept for members (768 KiB for the rest), and an eighth (128 KiB) for each.
  constexpr int64_t kBudget = 1024 * 1024;
  const struct {
    const char* name;
    int64_t others;  // what anonymous senders hold
    int64_t same;    // what the form's own member holds already
    bool hog;        // another member's stalled forms take all they can
    bool member;     // the form's session names member m1 (its field comes first)
    size_t file;     // bytes of a file part kept in memory
    BodyError want;
  } cases[] = {
      {"anonymous within", 0, 0, false, false, 100 * 1024, BodyError::kNone},
      {"anonymous past the whole budget", 0, 0, false, false, 1100 * 1024, BodyError::kBusy},
      // A part grows by doubling, in whole pages: 20 KiB takes 32 KiB.
      {"anonymous past its share", 750 * 1024, 0, false, false, 20 * 1024, BodyError::kBusy},
      {"member in the share kept for members", 750 * 1024, 0, false, true, 20 * 1024,
       BodyError::kNone},
      {"member past the whole budget", 750 * 1024, 0, false, true, 200 * 1024, BodyError::kBusy},
      {"member past its own eighth", 0, 110 * 1024, false, true, 20 * 1024, BodyError::kBusy},
      // Before, one member's stalled forms took all that anonymous ones left, and no other
      // member's form fitted.
      {"member beside another member's stalled forms", 750 * 1024, 0, true, true, 20 * 1024,
       BodyError::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget;
    MemoryCharge others(&budget, kBudget);
    ASSERT_TRUE(others.Take(c.others));
    MemoryCharge same(&budget, kBudget);
    same.Promote("m1");
    ASSERT_TRUE(same.Take(c.same));
    MemoryCharge hog(&budget, kBudget);
    hog.Promote("m2");
    while (c.hog && hog.Take(4096)) {
    }
    const int64_t before = budget.held.load();
    {
      TestContext t(SessionForm(c.member ? "member" : "nobody", c.file, &budget, kBudget));
      EXPECT_EQ(t->ParseForm(M1Limits()), c.want);
      if (c.want == BodyError::kNone) {
        EXPECT_GE(budget.held.load(), before + static_cast<int64_t>(c.file));
        EXPECT_EQ(budget.anonymous.load() == c.others, c.member);
      } else {
        EXPECT_EQ(t->ResponseStatus(), 503);
        EXPECT_TRUE(t->close_requested());
        EXPECT_EQ(budget.held.load(), before);
      }
    }
    EXPECT_EQ(budget.held.load(), before);
    EXPECT_EQ(budget.anonymous.load(), c.others);
    EXPECT_EQ(budget.members.count("m2"), c.hog ? 1u : 0u);
    EXPECT_LE(hog.taken(), MemoryCharge::MemberLimit(kBudget));
  }
}

// A member deleted while his forms stall: what they hold goes over to the share of unknown
// senders, and so does what they take from then on; only a new sign-in counts as his again.
// Before, they stayed his, so that he held his eighth beside all that unknown senders may hold.
TEST_F(HttpFormTest, ADeletedMembersFormsCountAsAnUnknownSendersFromThenOn) {
  constexpr int64_t kBudget = 1024 * 1024;  // 768 KiB for unknown senders, 128 KiB a member
  constexpr int64_t kStalled = 100 * 1024;
  const struct {
    const char* name;
    const char* session;  // of the new form; "member" names m1's new sign-in
    BodyError want;
  } cases[] = {
      {"an unknown sender's form", "nobody", BodyError::kBusy},
      {"the member signed in again", "member", BodyError::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget;
    MemoryCharge others(&budget, kBudget);
    ASSERT_TRUE(others.Take(MemoryCharge::AnonymousLimit(kBudget) - kStalled));
    MemoryCharge stalled(&budget, kBudget);
    stalled.Promote("m1");
    ASSERT_TRUE(stalled.Take(kStalled));
    ASSERT_EQ(stalled.member(), "m1");
    budget.EndMember("m1");
    EXPECT_EQ(stalled.member(), "");
    EXPECT_EQ(budget.anonymous.load(), MemoryCharge::AnonymousLimit(kBudget));
    EXPECT_TRUE(budget.members.empty());
    // The share of unknown senders is full now, the stalled form's bytes in it.
    EXPECT_FALSE(stalled.Take(20 * 1024));
    stalled.Promote("m1");  // an ended charge is never a member's again
    EXPECT_FALSE(stalled.Take(20 * 1024));

    {
      TestContext t(SessionForm(c.session, 20 * 1024, &budget, kBudget));
      EXPECT_EQ(t->ParseForm(M1Limits()), c.want);
    }
    stalled = MemoryCharge();
    EXPECT_EQ(budget.anonymous.load(), others.taken());
    EXPECT_EQ(budget.held.load(), others.taken());
    EXPECT_TRUE(budget.members.empty());
  }
}

// Members ended while their requests take and give on other threads, and signed in again at
// once: once every request is gone the budget holds nothing, in any share.
TEST(BodyBudgetTest, MembersEndedWhileTheirRequestsTakeLeaveNothingCounted) {
  constexpr int64_t kBudget = 1024 * 1024;
  BodyBudget budget;
  std::atomic<int> done{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 4; ++i) {
    requests.emplace_back([&budget, &done, i] {
      std::mt19937 random(i);
      for (int request = 0; request < 300; ++request) {
        // A new request each round: after an end it is the member's new sign-in.
        MemoryCharge charge(&budget, kBudget);
        if (charge.Take(1000)) charge.Promote(i % 2 ? "m1" : "m2");
        for (int n = 0; n < 50; ++n) {
          const int64_t bytes = 1 + random() % 8192;
          if (charge.Take(bytes) && random() % 2) charge.Give(bytes);
        }
      }
      ++done;
    });
  }
  // Nothing open for m3: an end that finds no entry.
  for (int round = 0; done.load() < 4; ++round) {
    budget.EndMember(round % 3 == 0 ? "m1" : round % 3 == 1 ? "m2" : "m3");
  }
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(budget.held.load(), 0);
  EXPECT_EQ(budget.anonymous.load(), 0);
  EXPECT_TRUE(budget.members.empty());
}

TEST_F(HttpFormTest, BodiesThatAreNotMultipartForms) {
  {
    TestRequest r;
    r.target = "/x?q=query";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = "pid=p%201&offset=+5&bad=%zz";
    TestContext t(r);
    ASSERT_EQ(t->ParseForm(), BodyError::kNone);
    EXPECT_EQ(t->PostForm("pid"), "p 1");
    EXPECT_EQ(t->PostForm("offset"), " 5");
    EXPECT_EQ(t->PostForm("bad"), "");
    EXPECT_EQ(t->FormValue("q"), "query");  // falls back to the query
  }
  {
    TestRequest r;
    r.headers = {{"Content-Type", "multipart/form-data"}};  // no boundary
    r.body = Field("a", "1") + Close();
    TestContext t(r);
    EXPECT_EQ(t->ParseForm(), BodyError::kMalformed);
  }
  {
    TestRequest r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{}";
    TestContext t(r);
    EXPECT_EQ(t->ParseForm(), BodyError::kNone);
    EXPECT_EQ(t->form()->values.size(), 0u);
  }
}

// Seeded mutations of valid forms: whatever the damage, the parser must not crash, must give the
// same outcome fed whole or in random chunks, must keep its buffer bounded, and a form built
// from it must leave no file behind.
TEST_F(HttpFormTest, MutatedBodiesNeverCrashOrLeak) {
  const std::vector<std::string> seeds = {
      Field("pid", "123") + FilePart("file", "f.jpg", std::string(3000, 'x')) + Close(),
      Field("a", "") + Field("b", "two\r\nlines") + Close(),
      FilePart("file", "z.bin", std::string(9000, '\0')) + Close(),
  };
  const std::string fragments[] = {"\r\n",
                                   "--",
                                   std::string("--") + kB,
                                   "\r\n\r\n",
                                   "\"",
                                   ";",
                                   "Content-Disposition: form-data; name=",
                                   "filename=\"../a\""};
  std::mt19937 rng(20240607);
  auto pick = [&](size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int iter = 0; iter < 1000; ++iter) {
    std::string body = seeds[pick(seeds.size())];
    for (int m = 0, count = 1 + static_cast<int>(pick(4)); m < count; ++m) {
      size_t at = pick(body.size() + 1);
      switch (pick(5)) {
        case 0:
          if (!body.empty()) body[pick(body.size())] = static_cast<char>(rng());
          break;
        case 1:
          body.insert(at, fragments[pick(std::size(fragments))]);
          break;
        case 2:
          body.erase(at, pick(64));
          break;
        case 3:
          body.resize(at);
          break;
        case 4:
          body.insert(at, body.substr(pick(body.size() + 1), pick(200)));
          break;
      }
    }
    SCOPED_TRACE("iteration " + std::to_string(iter));
    Outcome whole = Parse(body);
    Outcome split = Parse(body, {1 + pick(17), 1 + pick(4096)});
    ASSERT_EQ(whole.status, split.status);
    if (whole.status == MultipartStatus::kOk) {
      ASSERT_EQ(whole.parts, split.parts);
    }

    if (iter % 4 == 0) {  // the form on top: spills, then cleans up whatever happened
      TestContext t(Multipart(body));
      BodyError e = t->ParseForm(2048);
      EXPECT_EQ(e == BodyError::kNone, whole.status == MultipartStatus::kOk);
    }
  }
  EXPECT_EQ(Entries(), 0u);
}

// Streams the file part "file" once "pid" has come before it, recording each piece.
class StreamRecorder : public FormStreamHandler, public FormFileSink {
 public:
  std::string content;
  std::vector<size_t> pieces;
  size_t refuse_after = SIZE_MAX;  // bytes after which Write refuses
  FormFileSink* OnFile(const Form& form, const FormFile& file) override {
    if (file.field != "file" || form.Value("pid").empty()) return nullptr;
    return this;
  }
  bool Write(const char* data, size_t n) override {
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, kStreamPiece);
    pieces.push_back(n);
    content.append(data, n);
    return content.size() <= refuse_after;
  }
};

TEST_F(HttpFormTest, StreamedPartsGoToTheSinkInBoundedPieces) {
  const std::string data(3 * kStreamPiece + 123, 'D');
  StreamRecorder rec;
  Form form;
  TestContext t(Multipart(Field("pid", "p1") + FilePart("file", "f.bin", data) +
                          Field("after", "a") + Close()));
  ASSERT_EQ(ReadFormStream(t.ctx(), &rec, &form, dir_), BodyError::kNone);
  EXPECT_EQ(rec.content, data);
  ASSERT_EQ(form.files.size(), 1u);
  EXPECT_TRUE(form.files[0].streamed);
  EXPECT_TRUE(form.files[0].ended);
  EXPECT_EQ(form.files[0].size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(form.Value("after"), "a");
  EXPECT_EQ(Entries(), 0u);  // nothing was spilled
}

// An upload whose reads began in small pieces, the share of senders not known being full, goes
// on at full size once its session names a member, counted as that member's. Before, its reads
// stayed small to the end (46 % of its speed).
TEST_F(HttpFormTest, AMembersStreamReadsAtFullSizeOnceItsSessionIsKnown) {
  class MemberRecorder : public StreamRecorder {
   public:
    std::string Member(const Form& form) override {
      return form.Value("session") == "member" ? "m1" : "";
    }
  };
  constexpr int64_t kBudget = 64 << 20;
  const std::string data(4 * kStreamPiece, 'U');
  for (const bool member : {true, false}) {
    SCOPED_TRACE(member ? "member" : "anonymous");
    BodyBudget budget;
    MemoryCharge others(&budget, kBudget);
    ASSERT_TRUE(others.Take(MemoryCharge::AnonymousLimit(kBudget)));
    TestRequest r = Multipart(Field("session", member ? "member" : "nobody") + Field("pid", "p1") +
                              FilePart("file", "f.bin", data) + Close());
    r.body_bytes = &budget;
    r.body_budget = kBudget;
    MemberRecorder rec;
    Form form;
    TestContext t(std::move(r));
    ASSERT_EQ(ReadFormStream(t.ctx(), &rec, &form, dir_), BodyError::kNone);
    EXPECT_EQ(rec.content, data);
    const size_t largest = *std::max_element(rec.pieces.begin(), rec.pieces.end());
    if (member) {
      EXPECT_GT(largest, size_t{64 * 1024});
    } else {
      EXPECT_LE(largest, size_t{8 * 1024});
    }
    EXPECT_EQ(budget.held.load(), MemoryCharge::AnonymousLimit(kBudget));
    EXPECT_TRUE(budget.members.empty());
  }
}

TEST_F(HttpFormTest, ReadBuffersKeptBetweenRequestsNeverMixTheirBodies) {
  // Bodies read at once on several threads, and again after one another, each get their own bytes.
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        const size_t size = (round == 1 ? 100 : kStreamPiece + 7) + static_cast<size_t>(i);
        const std::string data(size, static_cast<char>('a' + i * 3 + round));
        StreamRecorder rec;
        Form form;
        TestContext t(Multipart(Field("pid", "p") + FilePart("file", "f.bin", data) + Close()));
        if (ReadFormStream(t.ctx(), &rec, &form, dir_) != BodyError::kNone || rec.content != data)
          failures[i] += "round " + std::to_string(round) + " ";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
}

TEST_F(HttpFormTest, StreamedPartBeforeItsFieldIsKeptAndSpilledUnderTheGivenFolder) {
  const std::string data(kStreamPiece + 5, 'K');
  StreamRecorder rec;
  {
    Form form;
    TestContext t(Multipart(FilePart("file", "f.bin", data) + Field("pid", "p1") + Close()));
    ASSERT_EQ(ReadFormStream(t.ctx(), &rec, &form, dir_), BodyError::kNone);
    EXPECT_TRUE(rec.content.empty());
    ASSERT_EQ(form.files.size(), 1u);
    EXPECT_FALSE(form.files[0].in_memory());
    EXPECT_TRUE(form.files[0].path.starts_with(dir_ + "/"));
    EXPECT_EQ(ReadAll(form.files[0]), data);
  }
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(HttpFormTest, CutOffStreamKeepsEveryByteButAPossibleDelimiter) {
  struct Case {
    const char* what;
    std::string tail;  // what follows the content when the body ends
    std::string got;   // what the sink is given of content + tail
  } cases[] = {
      {"ends in content", "", "abc"},
      {"ends in a delimiter start", std::string("\r\n--") + std::string(kB).substr(0, 3), "abc"},
      {"ends after a whole delimiter", std::string("\r\n--") + kB, "abc"},
      {"a CR that is content", "\rx", "abc\rx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamRecorder rec;
    Form form;
    std::string head = FilePart("file", "f.bin", "");
    head.resize(head.size() - 2);  // the part's header only
    TestContext t(Multipart(Field("pid", "p1") + Field("offset", "0") + head + "abc" + c.tail));
    EXPECT_EQ(ReadFormStream(t.ctx(), &rec, &form, dir_), BodyError::kMalformed);
    EXPECT_EQ(rec.content, c.got);
    EXPECT_EQ(form.Value("offset"), "0");
    ASSERT_EQ(form.files.size(), 1u);
    EXPECT_FALSE(form.files[0].ended);
  }
}

TEST_F(HttpFormTest, RefusingSinkStopsTheBody) {
  StreamRecorder rec;
  rec.refuse_after = 10;
  Form form;
  TestContext t(Multipart(Field("pid", "p1") + FilePart("file", "f.bin", std::string(5000, 'R')) +
                          Field("after", "a") + Close()));
  EXPECT_EQ(ReadFormStream(t.ctx(), &rec, &form, dir_), BodyError::kMalformed);
  EXPECT_EQ(form.Value("after"), "");
}

}  // namespace
}  // namespace http
