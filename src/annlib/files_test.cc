#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "annlib.h"
#include "test_dir.h"

namespace {

class AnnFiles : public InScratchDir {
 protected:
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(".")) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::string contents(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Writes annotations at the given times to record "rec".
  static int write_times(const char* name, std::vector<int32_t> times) {
    annotator_info ai = {name, ann_write};
    if (annopen("rec", &ai, 1) != 0) return -1;
    for (int32_t t : times) {
      nesk_ann a = {t, 1, 0, 0, 0, nullptr};
      putann(0, &a);
    }
    return neskquit();
  }
  static std::vector<int32_t> read_times(const char* record, const char* name) {
    annotator_info ai = {name, ann_read};
    std::vector<int32_t> times;
    if (annopen(record, &ai, 1) != 0) return {-999};
    nesk_ann a;
    while (getann(0, &a) == 0) times.push_back(a.time);
    return times;
  }
};

TEST_F(AnnFiles, WrittenAnnotationsReadBackInWriteOrder) {
  ASSERT_EQ(write_times("atr", {5, 3, 1000000, -7}), 0);
  EXPECT_EQ(read_times("rec", "atr"), (std::vector<int32_t>{5, 3, 1000000, -7}));
  nesk_ann a;
  EXPECT_EQ(getann(0, &a), -1);
  EXPECT_EQ(getann(1, &a), -1);
}

TEST_F(AnnFiles, TargetChangesOnlyWhenTheOutputIsCompleted) {
  ASSERT_EQ(write_times("atr", {1}), 0);
  std::string before = contents("rec.atr");
  annotator_info ai = {"atr", ann_write};
  ASSERT_EQ(annopen("rec", &ai, 1), 0);
  nesk_ann a = {2, 1, 0, 0, 0, nullptr};
  putann(0, &a);
  EXPECT_EQ(contents("rec.atr"), before);
  // The temporary file is made only when the first bytes go out.
  EXPECT_EQ(names(), std::vector<std::string>{"rec.atr"});
  ASSERT_EQ(neskquit(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"rec.atr"});
  EXPECT_EQ(read_times("rec", "atr"), std::vector<int32_t>{2});
}

void write_then_exit() {
  annotator_info ai = {"atr", ann_write};
  if (annopen("rec", &ai, 1) != 0) exit(3);
  nesk_ann a = {2, 1, 0, 0, 0, nullptr};
  putann(0, &a);
  exit(1);
}

TEST_F(AnnFiles, OutputAbandonedByAnEarlyExitLeavesTheOldFileAndNoTemporary) {
  ASSERT_EQ(write_times("atr", {1}), 0);
  std::string before = contents("rec.atr");
  EXPECT_EXIT(write_then_exit(), testing::ExitedWithCode(1), "");
  EXPECT_EQ(contents("rec.atr"), before);
  EXPECT_EQ(names(), std::vector<std::string>{"rec.atr"});
}

TEST_F(AnnFiles, WriteOpenNeverReplacesWhatIsNotAnAnnotationFile) {
  std::ofstream("rec.atr") << "someone's notes\n";
  EXPECT_NE(write_times("atr", {1}), 0);
  EXPECT_STREQ(nesk_reason(), "rec.atr: exists and is not a valid annotation file, so it is not replaced");
  EXPECT_EQ(contents("rec.atr"), "someone's notes\n");
  ASSERT_EQ(mkdir("rec.dir", 0777), 0);
  EXPECT_NE(write_times("dir", {1}), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"rec.atr", "rec.dir"}));
}

TEST_F(AnnFiles, NamesThatLeaveTheWorkingDirectoryAreRefused) {
  struct {
    const char* record;
    const char* annotator;
    const char* reason;
  } refused[] = {
      {"/tmp/rec", "atr", "/tmp/rec.atr: absolute record names are refused"},
      {"..", "atr", "...atr: \"..\" in a record name is refused"},
      {"../rec", "atr", "../rec.atr: \"..\" in a record name is refused"},
      {"sub/../../rec", "atr", "sub/../../rec.atr: \"..\" in a record name is refused"},
      {"sub/..", "atr", "sub/...atr: \"..\" in a record name is refused"},
      {"rec", "a/b", "rec.a/b: \"/\" in an annotator name is refused"},
      {"", ".", "..: \".\" and \"..\" are no file names"},
      {"sub/", "", "sub/.: \".\" and \"..\" are no file names"},
  };
  ASSERT_EQ(mkdir("sub", 0777), 0);
  for (const auto& c : refused) {
    for (int mode : {ann_read, ann_write}) {
      annotator_info ai = {c.annotator, mode};
      EXPECT_NE(annopen(c.record, &ai, 1), 0) << c.record;
      EXPECT_STREQ(nesk_reason(), c.reason);
    }
  }
  const char* allowed[] = {"..rec", "rec..", "sub/rec", "sub/./rec", ""};
  for (const char* record : allowed) {
    annotator_info ai = {"atr", ann_write};
    EXPECT_EQ(annopen(record, &ai, 1), 0) << record;
    EXPECT_EQ(neskquit(), 0);
    EXPECT_EQ(read_times(record, "atr"), std::vector<int32_t>{}) << record;
  }
}

TEST_F(AnnFiles, ReadOpenFailuresSayWhy) {
  EXPECT_EQ(read_times("rec", "atr"), std::vector<int32_t>{-999});
  EXPECT_STREQ(nesk_reason(), "rec.atr: No such file or directory");
  ASSERT_EQ(write_times("atr", {1, 2, 3}), 0);
  std::string good = contents("rec.atr");
  std::ofstream("rec.atr", std::ios::binary) << good.substr(0, good.size() - 3);
  EXPECT_EQ(read_times("rec", "atr"), std::vector<int32_t>{-999});
  EXPECT_STREQ(nesk_reason(), "rec.atr: truncated or damaged annotation file");
}

// What a write open found at its target, what stands there when the output
// completes, and what becomes of it: a file that appeared or changed in
// between is never replaced.
TEST_F(AnnFiles, TargetThatAppearedOrChangedSinceTheOpenIsNeverReplaced) {
  const std::string text = "someone's notes\n";
  enum before { none, valid };
  enum change { nothing, text_appears, valid_appears, renamed_over, rewritten, removed };
  struct {
    const char* what;
    int mode;
    before at_open;
    change meanwhile;
    bool large;          // the temporary file exists before the change
    const char* reason;  // null: the output takes the target's place
  } cases[] = {
      {"new, nothing there", ann_write, none, nothing, false, nullptr},
      {"new, a text appears", ann_write, none, text_appears, false,
       "rec.atr: appeared while the output was written, so it is not replaced"},
      {"new, an annotator appears", ann_write, none, valid_appears, true,
       "rec.atr: appeared while the output was written, so it is not replaced"},
      {"replace, unchanged", ann_write, valid, nothing, true, nullptr},
      {"replace, another file renamed over it", ann_write, valid, renamed_over, false,
       "rec.atr: changed while the output was written, so it is not replaced"},
      {"replace, rewritten in place", ann_write, valid, rewritten, true,
       "rec.atr: changed while the output was written, so it is not replaced"},
      {"replace, removed", ann_write, valid, removed, false, nullptr},
      {"create, nothing there", ann_create, none, nothing, true, nullptr},
      {"create, an annotator appears", ann_create, none, valid_appears, false,
       "rec.atr: appeared while the output was written, so it is not replaced"},
  };
  // Another writer's annotator, put in place while the output is open.
  ASSERT_EQ(write_times("other", {7}), 0);
  const std::string other = contents("rec.other");
  std::filesystem::remove("rec.other");
  for (const auto& c : cases) {
    std::filesystem::remove("rec.atr");
    if (c.at_open == valid) {
      ASSERT_EQ(write_times("atr", {1}), 0);
    }
    annotator_info ai = {"atr", c.mode};
    ASSERT_EQ(annopen("rec", &ai, 1), 0) << c.what;
    for (int i = 0; i < (c.large ? 50000 : 1); i++) {
      nesk_ann a = {100 + i, 1, 0, 0, 0, nullptr};
      putann(0, &a);
    }
    if (c.large) {
      EXPECT_EQ(names().size(), c.at_open == valid ? 2u : 1u) << c.what;
    }
    std::string expected;
    if (c.meanwhile == text_appears) std::ofstream("rec.atr") << text;
    if (c.meanwhile == rewritten) std::ofstream("rec.atr", std::ios::binary | std::ios::app) << "x";
    if (c.meanwhile == removed) std::filesystem::remove("rec.atr");
    if (c.meanwhile == valid_appears || c.meanwhile == renamed_over) {
      std::ofstream("rec.new", std::ios::binary) << other;
      std::filesystem::rename("rec.new", "rec.atr");
    }
    expected = contents("rec.atr");
    EXPECT_EQ(neskquit(), c.reason ? -1 : 0) << c.what;
    if (c.reason) {
      EXPECT_STREQ(nesk_reason(), c.reason) << c.what;
      EXPECT_EQ(contents("rec.atr"), expected) << c.what;
    } else {
      EXPECT_EQ(read_times("rec", "atr").size(), c.large ? 50000u : 1u) << c.what;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"rec.atr"}) << c.what;
  }
  // A new annotator is not even begun where a file stands.
  annotator_info ai = {"atr", ann_create};
  EXPECT_NE(annopen("rec", &ai, 1), 0);
  EXPECT_STREQ(nesk_reason(), "rec.atr: exists, and a new annotator never replaces a file");
}

// Only a file that is not there is missing. A failure to open or read the
// file that is there is the system's; a file refused for what it holds or
// is, or a name refused, is neither.
TEST_F(AnnFiles, OnlyAnAbsentFileIsMissing) {
  ASSERT_EQ(mkdir("rec.dir", 0777), 0);
  std::ofstream("rec.bad") << "not ours\n";
  ASSERT_EQ(write_times("atr", {1}), 0);
  // A link to nothing: the open says ENOENT, yet a file stands at the name.
  ASSERT_EQ(symlink("nowhere", "rec.link"), 0);
  const std::string too_long(300, 'a');
  // A file that is there but no annotation file is invalid, which a file
  // that could not be opened or read is not.
  struct {
    const char* record;
    const char* annotator;
    int missing, unreadable, invalid;
  } cases[] = {
      {"rec", "none", 1, 0, 0},
      {"rec", "link", 0, 1, 0},
      {"nosuch/rec", "atr", 1, 0, 0},
      {"rec", "dir", 0, 0, 1},
      {"rec", "bad", 0, 0, 1},
      {"rec.atr/x", "y", 0, 1, 0},
      {"../rec", "atr", 0, 0, 0},
      {"rec", too_long.c_str(), 0, 1, 0},
  };
  for (const auto& c : cases) {
    annotator_info ai = {c.annotator, ann_read};
    EXPECT_NE(annopen(c.record, &ai, 1), 0) << c.record;
    EXPECT_EQ(nesk_missing(), c.missing) << c.record << "." << c.annotator << ": " << nesk_reason();
    EXPECT_EQ(nesk_unreadable(), c.unreadable)
        << c.record << "." << c.annotator << ": " << nesk_reason();
    EXPECT_EQ(nesk_invalid(), c.invalid) << c.record << "." << c.annotator << ": " << nesk_reason();
  }
}

// A write open right after a read open of the same file replaces only the
// file that read found, or, where it found none, no file at all.
TEST_F(AnnFiles, AWriteRightAfterAReadReplacesOnlyTheFileRead) {
  struct {
    const char* what;
    bool there;          // rec.atr stands when it is read
    bool put;            // another file is put at rec.atr between the read and the write open
    const char* write;   // the annotator written
    bool quit;           // neskquit between the two
    const char* reason;  // null: the write open succeeds
  } cases[] = {
      {"unchanged", true, false, "atr", false, nullptr},
      {"replaced", true, true, "atr", false,
       "rec.atr: changed since it was read, so it is not replaced"},
      {"appeared", false, true, "atr", false,
       "rec.atr: appeared since a read found none there, so it is not replaced"},
      {"missing, still missing", false, false, "atr", false, nullptr},
      {"replaced, another annotator written", true, true, "other", false, nullptr},
      {"replaced, neskquit between", true, true, "atr", true, nullptr},
  };
  // Another writer's annotator, put in place between the two opens without
  // the library.
  ASSERT_EQ(write_times("another", {2, 3}), 0);
  const std::string another = contents("rec.another");
  for (const auto& c : cases) {
    std::filesystem::remove("rec.atr");
    if (c.there) {
      ASSERT_EQ(write_times("atr", {1}), 0);
    }
    annotator_info ai = {"atr", ann_read};
    EXPECT_EQ(annopen("rec", &ai, 1), c.there ? 0 : -1) << c.what;
    if (c.quit) neskquit();
    if (c.put) {
      std::ofstream("rec.new", std::ios::binary) << another;
      std::filesystem::rename("rec.new", "rec.atr");
    }
    annotator_info wi = {c.write, ann_write};
    EXPECT_EQ(annopen("rec", &wi, 1), c.reason ? -1 : 0) << c.what;
    EXPECT_STREQ(c.reason ? nesk_reason() : nullptr, c.reason) << c.what;
    neskquit();
  }
}

// The temporary file's name is never longer than the target's where the
// folder takes no longer one, so a name that fits can always be written.
TEST_F(AnnFiles, NamesAtTheLengthLimitCanBeWritten) {
  for (size_t len : {240u, 248u, 249u, 251u}) {
    std::string name(len, 'n');  // "rec." and the name: len + 4 bytes
    annotator_info ai = {name.c_str(), ann_write};
    EXPECT_EQ(check_annopen("rec", &ai), 0) << len << ": " << nesk_reason();
    ASSERT_EQ(annopen("rec", &ai, 1), 0) << len << ": " << nesk_reason();
    nesk_ann a = {5, 1, 0, 0, 0, nullptr};
    putann(0, &a);
    EXPECT_EQ(neskquit(), 0) << len << ": " << nesk_reason();
    EXPECT_EQ(read_times("rec", name.c_str()), std::vector<int32_t>{5}) << len;
    std::filesystem::remove("rec." + name);
  }
  std::string name(252, 'n');
  annotator_info ai = {name.c_str(), ann_write};
  EXPECT_NE(check_annopen("rec", &ai), 0);
  EXPECT_NE(annopen("rec", &ai, 1), 0);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace

// A new plain file is its bytes exactly, placed only when complete, and
// never over a file: one there before, or one that came meanwhile, stays.
TEST_F(AnnFiles, ANewPlainFileIsPlacedWholeAndNeverOverAFile) {
  ASSERT_EQ(open_new_file("notes.csv"), 0);
  ASSERT_EQ(put_bytes("a,b\n", 4), 0);
  ASSERT_EQ(put_bytes(std::string(100000, 'x').data(), 100000), 0);
  EXPECT_EQ(names().size(), 1u);  // the temporary file alone
  EXPECT_EQ(neskquit(), 0);
  EXPECT_EQ(contents("notes.csv"), "a,b\n" + std::string(100000, 'x'));
  EXPECT_NE(open_new_file("notes.csv"), 0);
  EXPECT_STREQ(nesk_reason(), "notes.csv: exists, and a new file never replaces one");
  ASSERT_EQ(open_new_file("other.csv"), 0);
  ASSERT_EQ(put_bytes("mine\n", 5), 0);
  std::ofstream("other.csv") << "theirs\n";
  EXPECT_EQ(neskquit(), -1);
  EXPECT_STREQ(nesk_reason(),
               "other.csv: appeared while the output was written, so it is not replaced");
  EXPECT_EQ(contents("other.csv"), "theirs\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.csv", "other.csv"}));
}

// With replace, a plain file takes the place of an older one, but never of
// an annotation file, valid or damaged, of a folder, or of a file that
// changed or came there while it was written.
TEST_F(AnnFiles, APlainFileReplacesOnlyAPlainFileItFound) {
  ASSERT_EQ(write_times("atr", {1}), 0);
  std::ofstream("rec.cut") << contents("rec.atr").substr(0, 7);
  std::ofstream("old.html") << "an older page\n";
  std::filesystem::create_directory("dir");
  const struct {
    const char* path;
    const char* why;  // null: replaced
  } cases[] = {
      {"old.html", nullptr},
      {"new.html", nullptr},
      {"rec.atr", "rec.atr: is an annotation file, so it is not replaced"},
      {"rec.cut", "rec.cut: is an annotation file, so it is not replaced"},
      {"dir", "dir: Is a directory"},
      {"none/page.html", "none/page.html: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_new_file(c.path, true), c.why ? -1 : 0) << c.path;
    ASSERT_EQ(open_new_file(c.path, true), c.why ? -1 : 0) << c.path;
    if (c.why) {
      EXPECT_STREQ(nesk_reason(), c.why);
      continue;
    }
    ASSERT_EQ(put_bytes("page\n", 5), 0);
    EXPECT_EQ(neskquit(), 0);
    EXPECT_EQ(contents(c.path), "page\n");
  }
  // A file that changed, or that came where none was, while the page was
  // written stays as it is.
  for (const char* path : {"old.html", "late.html"}) {
    ASSERT_EQ(open_new_file(path, true), 0);
    ASSERT_EQ(put_bytes("mine\n", 5), 0);
    std::ofstream(path) << "theirs\n";
    EXPECT_EQ(neskquit(), -1);
    EXPECT_EQ(contents(path), "theirs\n");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"dir", "late.html", "new.html", "old.html",
                                               "rec.atr", "rec.cut"}));
}
