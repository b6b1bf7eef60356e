#pragma once
// A small builder over a TinyXML document, shared by the options file writer and the MorphML
// writer. It owns neither the document nor anything in it.
#include "platform/Strings.h"

class TiXmlDocument;
class TiXmlNode;

// Reads an XML file into Document. TinyXML can step a few bytes past the end of its text on a
// truncated multi-byte character, so the text is handed over with zero bytes behind it. Line ends
// are made LF as TinyXML's own file reader does. Answers false with ErrorText set (TinyXML's own
// description) when the file cannot be read or parsed.
bool LoadXmlFile(TiXmlDocument &Document, const AnsiString &FileName, AnsiString &ErrorText);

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
