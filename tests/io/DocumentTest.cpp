#include <gtest/gtest.h>

#include <string>

#include "io/Document.h"

namespace {

std::string Repeat(const std::string& text, int count, const std::string& separator = "")
{
    std::string out;
    for (int i = 0; i < count; ++i) out += (i > 0 ? separator : "") + text;
    return out;
}

// "Billion laughs": each level a list of nine aliases of the one before,
// 342 bytes standing for 9^9 texts.
std::string Laughs()
{
    std::string text = "a: &a [" + Repeat("\"lol\"", 9, ",") + "]\n";
    for (char level = 'b'; level <= 'i'; ++level)
    {
        const std::string before(1, static_cast<char>(level - 1));
        text += std::string(1, level) + ": &" + level + " [" + Repeat("*" + before, 9, ",") + "]\n";
    }
    return text;
}

// Files whose aliases stand for more than any calibration: refused before
// the copy grows, with the reason.
TEST(DocumentYaml, AliasExpansionIsBounded)
{
    struct Case
    {
        const char* name;
        std::string text, message;
    };
    const Case cases[] = {
        {"laughs.yml", Laughs(), "laughs.yml: YAML: more than 100000 nodes once aliases are expanded"},
        // Few nodes, but 61 copies of a 20000-byte text.
        {"text.yml", "a: &a \"" + std::string(20000, 'x') + "\"\nb: [" + Repeat("*a", 60, ", ") + "]\n",
         "text.yml: YAML: more than 1 MiB of text once aliases are expanded"},
    };
    for (const Case& c : cases)
    {
        CDocument doc;
        std::string error;
        EXPECT_FALSE(doc.Parse(c.name, c.text, error)) << c.name;
        EXPECT_EQ(error, c.message);
    }
}

// Aliases within the bounds are copies of their anchor.
TEST(DocumentYaml, AliasesReadAsTheirAnchor)
{
    const std::string text = "M1: &m\n  rows: 1\n  cols: 2\n  data: [3, 4]\nM2: *m\n";
    CDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Parse("alias.yml", text, error)) << error;
    double m1[2] = {}, m2[2] = {};
    ASSERT_TRUE(doc.Matrix(doc.root, "M1", 1, 2, m1, error)) << error;
    ASSERT_TRUE(doc.Matrix(doc.root, "M2", 1, 2, m2, error)) << error;
    EXPECT_EQ(m2[0], 3);
    EXPECT_EQ(m2[1], 4);
}

// A file just under the size limit with an element per line: every element
// keeps its line. Finding each line by scanning from the start took about a
// minute here (the suite's timeout ends it); one pass takes milliseconds.
TEST(DocumentXml, LinesOfALargeFile)
{
    const int count = 200000;
    const std::string text =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<M1>\n" + Repeat("<_/>\n", count) + "</M1>\n</opencv_storage>\n";
    ASSERT_LT(text.size(), 1u << 20);
    CDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Parse("large.xml", text, error)) << error;
    const CDocument::Node* m1 = doc.root.Find("M1");
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->line, 3);
    ASSERT_EQ(m1->items.size(), static_cast<size_t>(count));
    for (int i : {0, 1, count / 2, count - 1}) EXPECT_EQ(m1->items[i].second.line, 4 + i) << i;
    EXPECT_EQ(doc.Error(&m1->items.back().second, "M1", "x"), "large.xml:200003: M1: x");

    // A syntax error's line comes from the same table.
    EXPECT_FALSE(doc.Parse("broken.xml", text.substr(0, text.size() - 18) + "<M2>\n</opencv_storage>\n", error));
    EXPECT_EQ(error, "broken.xml:200006: XML syntax: Start-end tags mismatch");
}

}  // namespace
