// Which parts of an HTML document count as inline scripts, and the text that
// is hashed for each.
#include "bundle/gen/inline_scripts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace trellik::bundle::gen {
namespace {

// Gives whole HTML documents to inline_scripts and compares the returned texts, in document order,
// with an exact list. Each InlineCase is one row of a table, and the parameterised test runs once
// per row. A document with a NUL inside has its own test, because it needs a string of explicit
// length.
struct InlineCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char* name;
    std::string html;
    std::vector<std::string> scripts;
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same namespace as
// InlineCase. Failures then show the row's name.
void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }

class InlineScripts : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineScripts, FindsTheScriptTexts) { EXPECT_EQ(inline_scripts(GetParam().html), GetParam().scripts); }

// An expected {""} means one script with empty text, while {} means no script at all. A src
// attribute without a value still rules a script out, so e() is not listed, but data-src and
// srcset do not count as src. In the line break row, CR LF and a lone CR each become one LF:
// "\r\nm()\rn()\n" gives "\nm()\nn()\n". A script or comment left open adds nothing, yet scripts
// closed before it are kept.
INSTANTIATE_TEST_SUITE_P(
    Documents, InlineScripts,
    ::testing::Values(
        InlineCase{
            "entry_document_of_the_page_build",
            "<head><script type=\"module\" crossorigin src=\"./assets/index-DIQJaEXG.js\"></script>"
            "<link rel=\"stylesheet\" href=\"./assets/index.css\"></head><body><div id=\"root\"></div>",
            {}},
        InlineCase{"plain_and_module",
                   "<script>a()</script><p>x</p><script type=\"module\">b()</script>",
                   {"a()", "b()"}},
        InlineCase{"empty_script", "<script></script>", {""}},
        InlineCase{"letter_case", "<SCRIPT Type=module>c()</ScRiPt>", {"c()"}},
        InlineCase{"end_tag_with_space", "<script>d()</script >", {"d()"}},
        InlineCase{"src_in_any_case_or_empty", "<script SRC=x.js></script><script src>e()</script>", {}},
        InlineCase{"src_like_attributes", "<script data-src=\"x.js\" srcset=y>f()</script>", {"f()"}},
        InlineCase{"quoted_gt_and_src_text_in_value",
                   "<script data-x='a > src=b'>g()</script><script title=\"src\">h()</script>",
                   {"g()", "h()"}},
        InlineCase{
            "not_a_script_tag", "<scripts>x</scripts><noscript>y</noscript><script-x>z</script-x>", {}},
        InlineCase{
            "html_comment_hides_scripts", "<!-- <script>hidden()</script> --><script>i()</script>", {"i()"}},
        InlineCase{"abrupt_comment", "<!--><script>j()</script>", {"j()"}},
        InlineCase{"markup_inside_script",
                   "<script>if (a < b && '</div>') k('<p>')</script>",
                   {"if (a < b && '</div>') k('<p>')"}},
        InlineCase{
            "end_tag_prefix_in_text", "<script>x = '</scripts>'; l()</script>", {"x = '</scripts>'; l()"}},
        InlineCase{"line_breaks_normalised", "<script>\r\nm()\rn()\n</script>", {"\nm()\nn()\n"}},
        InlineCase{"unterminated_script_never_runs", "<script>o()", {}},
        InlineCase{"unterminated_start_tag", "<script type=\"module", {}},
        InlineCase{"unterminated_comment", "<script>p()</script><!-- <script>q()</script>", {"p()"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineScriptText, NulBecomesReplacementCharacter) {
    EXPECT_EQ(inline_scripts(std::string("<script>a\0b</script>", 20)),
              std::vector<std::string>{"a\xEF\xBF\xBD"
                                       "b"});
}

}  // namespace
}  // namespace trellik::bundle::gen
