#pragma once
// A small builder over a TinyXML document, shared by the options file writer and the MorphML
// writer. It owns neither the document nor anything in it.
#include "platform/Strings.h"

class TiXmlDocument;
class TiXmlNode;

class xmlHandler
{
public:
    xmlHandler(const AnsiString &FileName, TiXmlDocument *Document) : fileName(FileName), document(Document)
    {
    }

    // Each returns whether TinyXML accepted the new node.
    // An XML declaration with version "1.0", no encoding and no standalone attribute.
    bool AddDeclaration();
    bool AddComment(const AnsiString &Text, TiXmlNode *Parent);
    // An element holding one text node.
    bool AddTextElement(const AnsiString &Name, const AnsiString &Text, TiXmlNode *Parent);

    AnsiString fileName;
    TiXmlDocument *document;
};
