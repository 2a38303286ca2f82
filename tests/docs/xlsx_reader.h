#pragma once
// Reads an XLSX package back for tests: every part unzipped and parsed into a
// small element tree, with look-ups of cells, styles and sheet settings.
#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace xlsx_test {

struct Node {
    QString name;  // local name, without prefix
    QHash<QString, QString> attrs;  // by qualified name as written
    QString text;
    std::vector<std::unique_ptr<Node>> children;

    const Node* child(const QString& local) const;
    std::vector<const Node*> all(const QString& local) const;  // every descendant so named
    QString attr(const QString& key) const { return attrs.value(key); }
};

struct Side {
    QString style;  // empty: none
    QString color;
};
struct Style {
    QString font_name;
    bool bold = false;
    double size = 0;
    QString font_color;  // empty: automatic
    QString fill_pattern, fill_color;
    Side left, right, top, bottom;
    int num_fmt = 0;
    QString horizontal, vertical;
    bool wrap = false;
};
struct CellRead {
    bool exists = false;
    QString type;   // "s", "n" (or empty for numbers), ...
    std::optional<QString> text;   // shared string resolved
    std::optional<double> number;
    Style style;
};

class Package {
public:
    // Unzips path; parse errors of any part are collected in errors.
    explicit Package(const QString& path);
    QStringList parts;
    QStringList errors;
    std::map<QString, std::unique_ptr<Node>> xml;  // part name → root element

    const Node& part(const QString& name) const;
    const Node& sheet() const { return part(QStringLiteral("xl/worksheets/sheet1.xml")); }
    CellRead cell(const QString& ref) const;
    Style style(int xf) const;
    std::optional<double> row_height(int row) const;  // row from 1
    std::optional<double> col_width(int col) const;   // column from 1
    QStringList merges() const;
    std::vector<QString> shared_strings;
};

}  // namespace xlsx_test
