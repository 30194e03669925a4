#include "names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Numbers keep their channels; labels known keep theirs; a new label takes
// the lowest channel that has none and that no number names.
TEST(Channels, LabelsAndNumbersSettleOnce) {
  channel_book book = {};
  strcpy(book.labels.text[2], "C3");
  strcpy(book.labels.text[4], "7");
  book.names = {"",  "C3", "F4", "1", "O2", "2", "7", "3", "007", "a@@b", std::string(65, 'x'),
                "F4"};
  std::vector<int> got = settle_channels(&book);
  EXPECT_EQ(got, (std::vector<int>{0, 2, 5, 1, 6, 7, 4, 3, 8, 0, 0, 5}));
  EXPECT_STREQ(book.labels.text[5], "F4");
  EXPECT_STREQ(book.labels.text[8], "007");
  EXPECT_STREQ(book.labels.text[1], "");
  EXPECT_EQ(channel_name(&book.labels, 5), "F4");
  EXPECT_EQ(channel_name(&book.labels, 1), "1");
  EXPECT_EQ(channel_name(&book.labels, 0), "");
  // When every channel has a label, a new one gets none.
  for (int ch = 1; ch < 256; ch++) snprintf(book.labels.text[ch], 8, "L%d", ch);
  book.names = {"L9", "new"};
  EXPECT_EQ(settle_channels(&book), (std::vector<int>{9, 0}));
}

TEST(Escapes, EachFormHoldsWhatItsReadersTake) {
  struct {
    std::string text;
    bool tab_cr;
    std::string out;
  } cases[] = {
      {"plain \xc3\xa9 \\ text", false, "plain \xc3\xa9 \\ text"},
      {"a\tb\rc", true, "a\tb\rc"},
      {"a\tb\rc", false, "a\\tb\\rc"},
      {"line\nfeed", true, "line\\nfeed"},
      {std::string("\x14\x15\0", 3), true, "\\x14\\x15\\x00"},
      {"\xff\xc3", true, "\\xff\\xc3"},
      {"\xc2\x85 next line", true, "\\xc2\\x85 next line"},
  };
  for (const auto& c : cases) {
    std::string out;
    bool escaped = escape_form_text(c.text, c.tab_cr, &out);
    EXPECT_EQ(escaped, out != c.text);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Texts, SplitAtTheLastDoubleAt) {
  struct {
    std::string whole, text, label;
  } cases[] = {{"a@@b", "a", "b"},
               {"a@@b@@c", "a@@b", "c"},
               {"@@c", "", "c"},
               {"a@@", "", ""},
               {"a", "", ""}};
  for (const auto& c : cases) {
    std::string text, label;
    EXPECT_EQ(split_channel(c.whole, &text, &label), !c.label.empty());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(label, c.label);
  }
}

}  // namespace
