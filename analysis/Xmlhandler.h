#pragma once
// A small builder over a TinyXML document, shared by the options file writer and the MorphML
// writer. It owns neither the document nor anything in it.
#include "platform/Strings.h"

#include <cstdint>
#include <string>

class TiXmlDocument;
class TiXmlNode;

// Deepest element nesting any file of ours can have, with a wide margin. TinyXML parses nested
// elements recursively (and in time growing with the square of the depth), so deeper text is
// refused before it is handed over.
constexpr int MaxXmlNesting = 256;

// The deepest element nesting that TinyXML builds from an XML text (an element at the top counts
// 1, also when empty), found in one pass without recursion. The text is read with TinyXML's own
// steps, so declarations, comments, CDATA, unknown "<!...>" and "<?...>" markup, quoted values,
// entities and multi-byte characters end where the parser ends them; after a point where the
// parser stops with an error nothing more is counted. Stops once Limit is passed, answering a
// value above Limit.
int XmlNestingDepth(const std::string &Text, int Limit = MaxXmlNesting);

// Most attributes on one element, far above any file of ours (a MorphML element has at most 5).
// TinyXML checks each new attribute against all earlier ones of its element, so an element with
// a hundred thousand of them takes half a minute; such text is refused before it is handed over.
constexpr int MaxXmlAttributes = 256;

// Largest MorphML file read (a reconstruction's file holds a few MB, a large one tens of MB).
constexpr std::int64_t MaxMorphMLBytes = std::int64_t(256) << 20;

// What the load of a file of ours costs per byte of it (measured: 12 to 14 times its size), checked
// against StackMemoryBudget() at the opening. Text denser in nodes (up to 80 times its size) is
// measured node by node before it is parsed.
constexpr std::int64_t XmlLoadCostPerByte = 16;

// Why LoadXmlFile failed.
enum class XmlLoadFailure {
    None,
    Read,  // not a regular file, or could not be read
    Limit, // too large, nested too deep or an element with too many attributes: nothing parsed
    Parse, // TinyXML's own error
};

// Reads an XML file into Document. TinyXML can step a few bytes past the end of its text on a
// truncated multi-byte character, so the text is handed over with zero bytes behind it. Line ends
// are made LF as TinyXML's own file reader does. Answers false with ErrorText set when the file
// is not a regular file or cannot be read (with the reason), when TinyXML cannot parse it (its
// own description), or naming the limit when the file is larger
// than MaxBytes or than its load fits StackMemoryBudget() (both refused at its opening, before
// anything is read; the nodes the text makes are counted before they are), is nested deeper than
// MaxXmlNesting or has an element with more than MaxXmlAttributes attributes (then nothing is
// parsed). Failure, when given, tells which;
// ParseLine, when given, the line where TinyXML stopped on its error (the last one when it ran
// into the end of the text), or 0.
bool LoadXmlFile(TiXmlDocument &Document, const AnsiString &FileName, std::int64_t MaxBytes,
                 AnsiString &ErrorText, XmlLoadFailure *Failure = nullptr, int *ParseLine = nullptr);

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
