#include "analysis/Xmlhandler.h"

#include <tinyxml.h>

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
