#include "analysis/Xmlhandler.h"
#include "core/images/Serialstacklib.h"
#include "platform/RegularFile.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>
#include <vector>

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

namespace
{
// Zero bytes behind the text handed to the parser: it can step a few bytes past the end of its
// text on a truncated multi-byte character, and each of them must read as the end.
constexpr size_t XmlPadding = 16;

// TinyXML's own steps, reached through a class of its family. The nesting scanner below takes
// every step with them, so it reads the text exactly as the parser will: where a declaration, a
// comment, an unknown "<!...>" or "<?...>", a CDATA section, a quoted value or an entity ends,
// and which bytes a multi-byte character swallows.
struct TinyXmlSteps : TiXmlDocument {
    using TiXmlBase::ReadName;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
    // The node the parser would make for the markup at P (the caller owns it).
    std::unique_ptr<TiXmlNode> NodeAt(const char *p, TiXmlEncoding encoding)
    {
        return std::unique_ptr<TiXmlNode>(TiXmlNode::Identify(p, encoding));
    }
};

// The encoding the parser takes from the document's first declaration.
TiXmlEncoding EncodingOf(const TiXmlDeclaration &declaration)
{
    const char *name = declaration.Encoding();
    if (!*name || TinyXmlSteps::StringEqual(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
        TinyXmlSteps::StringEqual(name, "UTF8", true, TIXML_ENCODING_UNKNOWN))
        return TIXML_ENCODING_UTF8;
    return TIXML_ENCODING_LEGACY;
}

// Reads the start tag at p (name and attributes) as the element parser does: answers the position
// just past its "/>" (Empty set) or ">", or null where the parser stops with an error or where the
// tag holds more than AttributeLimit attributes (then Attributes is above it).
const char *ReadStartTag(const char *p, TiXmlEncoding encoding, int AttributeLimit, std::string &EndTag,
                         bool &Empty, int &Attributes)
{
    p = TinyXmlSteps::SkipWhiteSpace(p, encoding);
    if (!p || *p != '<')
        return nullptr;
    std::string name;
    p = TinyXmlSteps::ReadName(TinyXmlSteps::SkipWhiteSpace(p + 1, encoding), &name, encoding);
    if (!p || !*p)
        return nullptr;
    EndTag = "</" + name;
    for (Attributes = 0;;) {
        p = TinyXmlSteps::SkipWhiteSpace(p, encoding);
        if (!p || !*p)
            return nullptr;
        if (*p == '/') {
            Empty = true;
            return p[1] == '>' ? p + 2 : nullptr;
        }
        if (*p == '>') {
            Empty = false;
            return p + 1;
        }
        if (++Attributes > AttributeLimit)
            return nullptr;
        TiXmlAttribute attribute;
        p = attribute.Parse(p, nullptr, encoding);
        if (!p || !*p)
            return nullptr;
    }
}

// What the scan found, and where it stops.
struct XmlScan {
    int depthLimit = MaxXmlNesting;
    int attributeLimit = MaxXmlAttributes;
    int deepest = 0;        // the deepest element nesting
    int mostAttributes = 0; // the most attributes of one element
    std::int64_t nodes = 0; // the nodes the parser makes (a few more, where it drops a blank text)
    std::int64_t attributes = 0;
};

// What TinyXML's document takes at most per node and per attribute (measured: an element with its
// attribute set 224 bytes, a text node 128, an attribute 120), beside the text and the copies of
// its names and values.
constexpr std::int64_t XmlNodeBytes = 256, XmlAttributeBytes = 160;

// Walks the element starting at p and everything inside it as the parser's recursive descent
// would, with a list of open elements in place of the recursion. Answers the position after the
// element, or null where the parser stops (an error, the end of the text) or where the nesting or
// the attributes of one element pass their limit.
const char *ScanElement(TinyXmlSteps &steps, const char *p, TiXmlEncoding encoding, XmlScan &Scan)
{
    std::vector<std::string> endTags; // of the open elements, innermost last
    for (;;) {
        // p is at a start tag: the parser has made the element's node.
        Scan.deepest = std::max(Scan.deepest, static_cast<int>(endTags.size()) + 1);
        if (Scan.deepest > Scan.depthLimit)
            return nullptr;
        std::string endTag;
        bool empty = false;
        int attributes = 0;
        p = ReadStartTag(p, encoding, Scan.attributeLimit, endTag, empty, attributes);
        Scan.mostAttributes = std::max(Scan.mostAttributes, attributes);
        ++Scan.nodes;
        Scan.attributes += attributes;
        if (!p)
            return nullptr;
        if (!empty)
            endTags.push_back(std::move(endTag));
        else if (endTags.empty())
            return p;
        // The content of the innermost open element, up to a child element or its end tag.
        for (bool child = false; !child;) {
            const char *withWhite = p;
            p = TinyXmlSteps::SkipWhiteSpace(p, encoding);
            while (p && *p) {
                if (*p != '<') {
                    ++Scan.nodes;
                    TiXmlText text("");
                    p = text.Parse(TiXmlBase::IsWhiteSpaceCondensed() ? p : withWhite, nullptr, encoding);
                } else if (TinyXmlSteps::StringEqual(p, "</", false, encoding)) {
                    break;
                } else {
                    std::unique_ptr<TiXmlNode> node = steps.NodeAt(p, encoding);
                    if (!node)
                        return nullptr;
                    if (node->ToElement()) {
                        child = true; // counted at its start tag
                        break;
                    }
                    ++Scan.nodes;
                    p = node->Parse(p, nullptr, encoding);
                }
                withWhite = p;
                p = TinyXmlSteps::SkipWhiteSpace(p, encoding);
            }
            if (child)
                break;
            if (!p || !*p)
                return nullptr;
            const std::string &close = endTags.back();
            if (!TinyXmlSteps::StringEqual(p, close.c_str(), false, encoding))
                return nullptr;
            p = TinyXmlSteps::SkipWhiteSpace(p + close.size(), encoding);
            if (!p || *p != '>')
                return nullptr;
            ++p;
            endTags.pop_back();
            if (endTags.empty())
                return p;
        }
    }
}

// The scan of a text that ends in XmlPadding zero bytes.
void ScanPadded(const char *text, XmlScan &Scan)
{
    TinyXmlSteps steps;
    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        encoding = TIXML_ENCODING_UTF8; // a byte-order mark
    const char *p = TinyXmlSteps::SkipWhiteSpace(text, encoding);
    while (p && *p) {
        std::unique_ptr<TiXmlNode> node = steps.NodeAt(p, encoding);
        if (!node)
            break;
        if (!node->ToElement())
            ++Scan.nodes;
        p = node->ToElement() ? ScanElement(steps, p, encoding, Scan) : node->Parse(p, nullptr, encoding);
        if (encoding == TIXML_ENCODING_UNKNOWN && node->ToDeclaration())
            encoding = EncodingOf(*node->ToDeclaration());
        p = TinyXmlSteps::SkipWhiteSpace(p, encoding);
    }
}
} // namespace

int XmlNestingDepth(const std::string &Text, int Limit)
{
    std::string padded = Text;
    padded.append(XmlPadding, '\0');
    XmlScan scan;
    scan.depthLimit = Limit;
    scan.attributeLimit = std::numeric_limits<int>::max();
    ScanPadded(padded.c_str(), scan);
    return scan.deepest;
}

bool LoadXmlFile(TiXmlDocument &Document, const AnsiString &FileName, std::int64_t MaxBytes,
                 AnsiString &ErrorText, XmlLoadFailure *Failure, int *ParseLine)
{
    XmlLoadFailure unused;
    XmlLoadFailure &failed = Failure ? *Failure : unused;
    failed = XmlLoadFailure::None;
    if (ParseLine)
        *ParseLine = 0;
    auto refuse = [&](XmlLoadFailure why, const AnsiString &text) {
        ErrorText = text;
        failed = why;
        return false;
    };
    std::int64_t size = 0;
    AnsiString reason;
    OpenFailure failure = OpenFailure::None;
    const int fd = OpenRegularFile(FileName, size, reason, &failure);
    // TinyXML's own description, and the reason when there is more to say than a missing file.
    if (fd < 0)
        return refuse(XmlLoadFailure::Read, failure == OpenFailure::Missing
                                                ? "Failed to open file"
                                                : "Failed to open file (" + reason + ")");
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    if (size > MaxBytes)
        return refuse(XmlLoadFailure::Limit, "The file is " + TooLargeText(size, MaxBytes));
    const std::int64_t budget = StackMemoryBudget();
    if (size > budget / XmlLoadCostPerByte) {
        const auto [cost, room] = SizeTexts(size * XmlLoadCostPerByte, budget);
        return refuse(XmlLoadFailure::Limit,
                      "The file is " + SizeText(size) + ", and reading it could take up to " + cost +
                          ", more than the " + room + " this machine can safely hold at once");
    }
    // Read once into room for the padding as well; the line ends are made LF in place.
    std::string text;
    text.reserve(static_cast<size_t>(size) + XmlPadding);
    if (!AppendFromFile(fd, size, text, reason))
        return refuse(XmlLoadFailure::Read, "Failed to open file (" + reason + ")");
    if (size_t from = text.find('\r'); from != std::string::npos) {
        size_t to = from;
        for (; from < text.size(); ++from) {
            if (text[from] != '\r')
                text[to++] = text[from];
            else {
                text[to++] = '\n';
                if (from + 1 < text.size() && text[from + 1] == '\n')
                    ++from;
            }
        }
        text.resize(to);
    }
    text.append(XmlPadding, '\0'); // room for the parser's overrun, all of it reading as the end
    XmlScan scan;
    ScanPadded(text.c_str(), scan);
    if (scan.deepest > MaxXmlNesting)
        return refuse(XmlLoadFailure::Limit, "The file's elements are nested more than " +
                                                 std::to_string(MaxXmlNesting) +
                                                 " levels deep, deeper than any valid file");
    if (scan.mostAttributes > MaxXmlAttributes)
        return refuse(XmlLoadFailure::Limit, "The file has an element with more than " +
                                                 std::to_string(MaxXmlAttributes) +
                                                 " attributes, far more than any valid file");
    // Text dense in nodes makes a document many times its size: measured before it is made.
    const std::int64_t cost = 2 * size + scan.nodes * XmlNodeBytes + scan.attributes * XmlAttributeBytes;
    if (cost > budget) {
        const auto [costText, room] = SizeTexts(cost, budget);
        return refuse(XmlLoadFailure::Limit,
                      "Reading the file's " + std::to_string(scan.nodes) + " nodes and " +
                          std::to_string(scan.attributes) + " attributes could take up to " + costText +
                          ", more than the " + room + " this machine can safely hold at once");
    }
    Document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (Document.Error()) {
        // TinyXML gives no place for an error at the end of its text, which ends at the first NUL.
        if (ParseLine)
            *ParseLine = Document.ErrorRow() > 0
                             ? Document.ErrorRow()
                             : 1 + static_cast<int>(std::count(
                                       text.c_str(), text.c_str() + std::strlen(text.c_str()), '\n'));
        return refuse(XmlLoadFailure::Parse, Document.ErrorDesc());
    }
    return true;
}
