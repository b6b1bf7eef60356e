#include "analysis/Xmlhandler.h"

#include <tinyxml.h>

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
    text.append(16, '\0'); // room for the parser's overrun, all of it reading as the end
    Document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (Document.Error()) {
        ErrorText = Document.ErrorDesc();
        return false;
    }
    return true;
}
