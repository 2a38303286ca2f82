/*
 * Reads a saved workbook back without using the export's own code. The Package constructor unpacks
 * the archive with the external unzip program, turns the XML parts into Node trees and gathers the
 * shared strings. The accessors then search those trees on each call, and cell follows the indexes
 * into strings and styles. Malformed XML is collected in errors for the caller to check, while a
 * missing part or a failed unzip throws.
 */
#include "tests/docs/xlsx_reader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <stdexcept>

namespace xlsx_test {

// Looks at direct children and returns the first match, or null; callers that chain on the result
// rely on the element being there.
const Node* Node::child(const QString& local) const {
    for (const auto& c : children)
        if (c->name == local) return c.get();
    return nullptr;
}

// Searches the whole subtree in document order, a match before its own descendants. The node
// itself is not included. The pointers are borrowed and last as long as the tree.
std::vector<const Node*> Node::all(const QString& local) const {
    std::vector<const Node*> out;
    for (const auto& c : children) {
        if (c->name == local) out.push_back(c.get());
        for (const Node* d : c->all(local)) out.push_back(d);
    }
    return out;
}

namespace {

QByteArray run_unzip(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("unzip"), args);
    // waitForFinished also returns false when unzip could not be started, so a machine without it
    // ends here, as does a run of more than 30 seconds.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("unzip failed: " + args.join(' ').toStdString());
    return p.readAllStandardOutput();
}

std::unique_ptr<Node> parse(const QByteArray& data, QString* error) {
    QXmlStreamReader r(data);
    std::unique_ptr<Node> root;
    // The open elements, innermost last. The nodes are owned by root or by their parent's
    // children, so these plain pointers stay valid while the tree grows.
    std::vector<Node*> stack;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            auto n = std::make_unique<Node>();
            n->name = r.name().toString();
            // Attributes keep their prefix, as in r:id, while element names are stored without
            // one, so lookups need no namespace prefix for elements.
            for (const auto& a : r.attributes()) n->attrs.insert(a.qualifiedName().toString(), a.value().toString());
            // Taken before the move below, which empties n but leaves the node at the same
            // address.
            Node* raw = n.get();
            if (stack.empty())
                root = std::move(n);
            else
                stack.back()->children.push_back(std::move(n));
            stack.push_back(raw);
        } else if (r.isEndElement()) {
            stack.pop_back();
        } else if (r.isCharacters() && !stack.empty()) {
            // Text is appended because the reader may deliver it in several pieces, for example
            // around child elements.
            stack.back()->text += r.text();
        }
    }
    // After an error the tree built so far is still returned; the caller must look at the error
    // text as well.
    if (r.hasError()) *error = r.errorString();
    return root;
}

// A missing border or side leaves the strings empty, which the tests read as no line.
Side side_of(const Node* border, const QString& which) {
    Side s;
    if (!border) return s;
    const Node* n = border->child(which);
    if (!n) return s;
    s.style = n->attr(QStringLiteral("style"));
    if (const Node* c = n->child(QStringLiteral("color"))) s.color = c->attr(QStringLiteral("rgb"));
    return s;
}

}  // namespace

Package::Package(const QString& path) {
    // Deleted when the constructor returns, so whatever is needed later must be loaded before
    // that. Images are kept by name alone.
    QTemporaryDir out;
    if (!out.isValid()) throw std::runtime_error("no temporary folder");
    run_unzip({QStringLiteral("-q"), path, QStringLiteral("-d"), out.path()});
    // -Z1 prints one bare name per line, in archive order.
    const QString listing = QString::fromUtf8(run_unzip({QStringLiteral("-Z1"), path}));
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) parts << line.trimmed();
    for (const QString& name : parts) {
        if (!name.endsWith(QStringLiteral(".xml")) && !name.endsWith(QStringLiteral(".rels"))) continue;
        QFile file(out.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read part " + name.toStdString());
        QString error;
        auto root = parse(file.readAll(), &error);
        if (!error.isEmpty() || !root) errors << name + QStringLiteral(": ") + error;
        if (root) xml[name] = std::move(root);
    }
    // A workbook without shared strings may lack this part, and part would throw.
    if (xml.count(QStringLiteral("xl/sharedStrings.xml")))
        for (const Node* si : part(QStringLiteral("xl/sharedStrings.xml")).all(QStringLiteral("si"))) {
            // A string with mixed formatting is split into several t elements; joined, they give
            // the visible text. Each si adds one entry, even an empty one, because cells refer to
            // strings by position.
            QString text;
            for (const Node* t : si->all(QStringLiteral("t"))) text += t->text;
            shared_strings.push_back(text);
        }
}

const Node& Package::part(const QString& name) const {
    const auto it = xml.find(name);
    if (it == xml.end()) throw std::runtime_error("no part " + name.toStdString());
    return *it->second;
}

Style Package::style(int xf_index) const {
    const Node& styles = part(QStringLiteral("xl/styles.xml"));
    // The search starts at cellXfs because cellStyleXfs holds xf elements too, and counting those
    // would shift the index. The font, fill and border tables below are narrowed in the same way.
    // An index past the end throws from at.
    const auto xfs = styles.child(QStringLiteral("cellXfs"))->all(QStringLiteral("xf"));
    const Node* xf = xfs.at(std::size_t(xf_index));
    Style s;
    const auto fonts = styles.child(QStringLiteral("fonts"))->all(QStringLiteral("font"));
    const Node* font = fonts.at(xf->attr(QStringLiteral("fontId")).toUInt());
    if (const Node* n = font->child(QStringLiteral("name"))) s.font_name = n->attr(QStringLiteral("val"));
    s.bold = font->child(QStringLiteral("b")) != nullptr;
    if (const Node* n = font->child(QStringLiteral("sz"))) s.size = n->attr(QStringLiteral("val")).toDouble();
    if (const Node* n = font->child(QStringLiteral("color"))) s.font_color = n->attr(QStringLiteral("rgb"));
    const auto fills = styles.child(QStringLiteral("fills"))->all(QStringLiteral("fill"));
    const Node* fill = fills.at(xf->attr(QStringLiteral("fillId")).toUInt());
    if (const Node* p = fill->child(QStringLiteral("patternFill"))) {
        s.fill_pattern = p->attr(QStringLiteral("patternType"));
        if (const Node* fg = p->child(QStringLiteral("fgColor"))) s.fill_color = fg->attr(QStringLiteral("rgb"));
    }
    const auto borders = styles.child(QStringLiteral("borders"))->all(QStringLiteral("border"));
    const Node* border = borders.at(xf->attr(QStringLiteral("borderId")).toUInt());
    s.left = side_of(border, QStringLiteral("left"));
    s.right = side_of(border, QStringLiteral("right"));
    s.top = side_of(border, QStringLiteral("top"));
    s.bottom = side_of(border, QStringLiteral("bottom"));
    s.num_fmt = xf->attr(QStringLiteral("numFmtId")).toInt();
    s.vertical = QStringLiteral("bottom");  // the format's default
    if (const Node* a = xf->child(QStringLiteral("alignment"))) {
        s.horizontal = a->attr(QStringLiteral("horizontal"));
        // Replaces the default only when the attribute is present, so an alignment that sets just
        // the horizontal side still reads as bottom.
        if (a->attrs.contains(QStringLiteral("vertical"))) s.vertical = a->attr(QStringLiteral("vertical"));
        s.wrap = a->attr(QStringLiteral("wrapText")) == u"1";
    }
    return s;
}

// A missing cell comes back with exists false. A blank but styled cell has exists true, a style,
// and neither text nor number.
CellRead Package::cell(const QString& ref) const {
    CellRead c;
    for (const Node* n : sheet().all(QStringLiteral("c"))) {
        if (n->attr(QStringLiteral("r")) != ref) continue;
        c.exists = true;
        c.type = n->attr(QStringLiteral("t"));
        const Node* v = n->child(QStringLiteral("v"));
        // For type s the value is an index into shared_strings, not the text. A missing type means
        // a number, as the format defines it.
        if (v && c.type == u"s")
            c.text = shared_strings.at(v->text.toUInt());
        else if (v && (c.type.isEmpty() || c.type == u"n"))
            c.number = v->text.toDouble();
        else if (c.type == u"inlineStr")
            c.text = n->all(QStringLiteral("t")).at(0)->text;
        c.style = style(n->attr(QStringLiteral("s")).toInt());
        break;
    }
    return c;
}

// Empty both for a row that is absent and for one that has no height of its own.
std::optional<double> Package::row_height(int row) const {
    for (const Node* n : sheet().all(QStringLiteral("row")))
        if (n->attr(QStringLiteral("r")).toInt() == row && n->attrs.contains(QStringLiteral("ht")))
            return n->attr(QStringLiteral("ht")).toDouble();
    return std::nullopt;
}

std::optional<double> Package::col_width(int col) const {
    // One col element may cover a range of columns, min to max, counted from one and including
    // both ends.
    for (const Node* n : sheet().all(QStringLiteral("col")))
        if (n->attr(QStringLiteral("min")).toInt() <= col && col <= n->attr(QStringLiteral("max")).toInt())
            return n->attr(QStringLiteral("width")).toDouble();
    return std::nullopt;
}

QStringList Package::merges() const {
    QStringList out;
    for (const Node* n : sheet().all(QStringLiteral("mergeCell"))) out << n->attr(QStringLiteral("ref"));
    return out;
}

}  // namespace xlsx_test
