#include "analysis/Xmlhandler.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>
#include <fstream>

namespace
{
struct DepthCase {
    const char *text;
    int depth;
};

TEST(XmlNestingDepth, CountsOnlyElements)
{
    const DepthCase cases[] = {
        {"", 0},
        {"<a/>", 0},
        {"<a></a>", 1},
        {"<?xml version=\"1.0\"?><a><b><c/></b></a>", 2},
        {"<a><b></b><b><c></c></b></a>", 3},
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<a x=\"/>\" y='<b>'><b/></a>", 1},
        {"<!DOCTYPE a><a><b>text</b></a>", 2},
        {"<a><b><c>", 3}, // truncated text still counts what it opened
    };
    for (const DepthCase &c : cases)
        EXPECT_EQ(XmlNestingDepth(c.text), c.depth) << c.text;
}

TEST(XmlNestingDepth, StopsPastTheLimit)
{
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<e>";
    EXPECT_EQ(XmlNestingDepth(deep, 10), 11);
    EXPECT_EQ(XmlNestingDepth(deep, 5000), 1000);
}

TEST(LoadXmlFile, RefusesHostileNestingBeforeParsing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("deep.xml").toStdString();
    {
        std::ofstream out(path, std::ios::binary);
        out << "<?xml version=\"1.0\"?>";
        for (int i = 0; i < 40000; ++i)
            out << "<OptionData>";
    }
    TiXmlDocument doc;
    AnsiString error;
    EXPECT_FALSE(LoadXmlFile(doc, path, error));
    EXPECT_NE(error.find("nested more than 256 levels"), std::string::npos) << error;
    EXPECT_EQ(doc.FirstChild(), nullptr);
}
} // namespace
