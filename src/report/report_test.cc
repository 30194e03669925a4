// The report room's rules on their own: text from files as the page's data
// carries it.
#include "report.h"

#include <gtest/gtest.h>


namespace {

TEST(Report, TextFromFilesCanNeitherEndTheDataNorReadAsMarkup) {
  EXPECT_EQ(show_name("a<b"), "a<b");
  EXPECT_EQ(show_name("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(show_name("x\xff\x01y\x7f\xc2\x85"), "x\\xff\\x01y\\x7f\\xc2\\x85");
  page p;
  p.kind = "diff";
  p.title = "</script><img src=//x> \"q\" `b` \\ \xf0\x9f\x98\x80 a.b,c_d-e 9";
  std::string data = encode_page_data(p);
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_NE(data.find("\"title\":\"\\u003c\\u002fscript\\u003e\\u003cimg src\\u003d\\u002f"
                      "\\u002fx\\u003e \\u0022q\\u0022 \\u0060b\\u0060 \\u005c \\ud83d\\ude00 "
                      "a.b,c_d-e 9\""),
            std::string::npos)
      << data;
}

}  // namespace
