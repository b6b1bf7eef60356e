#include "analysis/Xmlhandler.h"

#include <tinyxml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
// TinyXML takes ownership of a linked node (and deletes it when it refuses the link).
bool Link(TiXmlNode *parent, std::unique_ptr<TiXmlNode> node)
{
    return parent && parent->LinkEndChild(node.release()) != nullptr;
}
} // namespace

bool xmlHandler::AddDeclaration()
{
    return Link(document, std::make_unique<TiXmlDeclaration>("1.0", "", ""));
}

bool xmlHandler::AddComment(const AnsiString &Text, TiXmlNode *Parent)
{
    auto comment = std::make_unique<TiXmlComment>();
    comment->SetValue(Text);
    return Link(Parent, std::move(comment));
}

bool xmlHandler::AddTextElement(const AnsiString &Name, const AnsiString &Text, TiXmlNode *Parent)
{
    auto element = std::make_unique<TiXmlElement>(Name);
    element->LinkEndChild(std::make_unique<TiXmlText>(Text).release());
    return Link(Parent, std::move(element));
}

int XmlNestingDepth(const std::string &Text, int Limit)
{
    const size_t n = Text.size();
    // Position just past Close, searched from From; n when it never comes.
    auto skipPast = [&](size_t from, const char *close) {
        size_t at = Text.find(close, from);
        return at == std::string::npos ? n : at + std::char_traits<char>::length(close);
    };
    int depth = 0, deepest = 0;
    size_t i = 0;
    while (i < n) {
        if (Text[i] != '<') {
            ++i;
            continue;
        }
        if (Text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (Text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (Text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (Text.compare(i, 2, "<!") == 0 || Text.compare(i, 2, "</") == 0) {
            if (Text[i + 1] == '/' && depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else {
            // A start tag: walk to its end, stepping over quoted attribute values.
            size_t j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = Text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool selfClosing = j < n && j > i + 1 && Text[j - 1] == '/';
            if (!selfClosing) {
                deepest = std::max(deepest, ++depth);
                if (deepest > Limit)
                    return deepest;
            }
            i = j < n ? j + 1 : n;
        }
    }
    return deepest;
}

bool LoadXmlFile(TiXmlDocument &Document, const AnsiString &FileName, AnsiString &ErrorText)
{
    std::ifstream in(FileName, std::ios::binary);
    std::string raw;
    if (in)
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        ErrorText = "Failed to open file";
        return false;
    }
    std::string text;
    text.reserve(raw.size() + 16);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text += raw[i];
        }
    }
    if (XmlNestingDepth(text) > MaxXmlNesting) {
        ErrorText = "The file's elements are nested more than " + std::to_string(MaxXmlNesting) +
                    " levels deep, deeper than any valid file";
        return false;
    }
    text.append(16, '\0'); // room for the parser's overrun, all of it reading as the end
    Document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (Document.Error()) {
        ErrorText = Document.ErrorDesc();
        return false;
    }
    return true;
}
