/*
 * Draws the log as one rich-text document and finds its parts again through numbers stored in the
 * character formats. Style names such as "body7" become custom format properties, so no table of
 * text positions has to be kept up to date when text is replaced. Changes scan the document for a
 * property value, edit that span and put the scroll position back; appending instead jumps to the
 * end. Mouse events take the opposite path, from a viewport point to a text block, to the property
 * found there, to a callback with its number.
 */
#include "app/panels/net_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <vector>

#include "app/panels/fonts.h"

namespace velkor {

namespace {

// restyle_sent_line recognises the sent text by this colour, so another style used on a sent line
// must not share it.
const char* const SENT_GREEN = "#2a7a3a";

}  // namespace

NetView::NetView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // With the bar permanently shown, the text width and so the wrapping stay the same when the
    // log first outgrows the view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFont(mono_font(11));
    document()->setDefaultFont(mono_font(11));
    viewport()->setCursor(Qt::ArrowCursor);
    // Without tracking, move events arrive only while a button is held, and the pointer shape
    // would not follow the mouse.
    viewport()->setMouseTracking(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QSize NetView::sizeHint() const {
    // Twelve lines when there is room.
    const int lines = fontMetrics().lineSpacing() * 12;
    return {QTextEdit::sizeHint().width(), lines + 2 * frameWidth() + 8};
}

// Styles are applied in order, so the last colour wins, while the number properties add to
// whatever is set. Names with a number are matched by prefix and the rest is parsed: "sentline12"
// stores 12 in SENT_PROPERTY. std::stoi throws if no number follows the prefix. Other unknown
// names are ignored.
QTextCharFormat NetView::format_for(const std::vector<std::string>& styles) const {
    QTextCharFormat f;
    f.setFont(mono_font(11));
    for (const auto& s : styles) {
        if (s == "meta") {
            f.setForeground(QColor(QStringLiteral("#888888")));
        } else if (s == "call") {
            f.setFont(mono_font(11, true));
        } else if (s == "sent") {
            f.setForeground(QColor(QString::fromLatin1(SENT_GREEN)));
        } else if (s == "failed") {
            f.setForeground(QColor(QStringLiteral("#c03030")));
        } else if (s == "hidden") {
            f.setForeground(QColor(QStringLiteral("#999999")));
        } else if (s == "repeats") {
            f.setForeground(QColor(QStringLiteral("#1f5fa8")));
        } else if (s.rfind("markline", 0) == 0) {
            f.setProperty(MARK_PROPERTY, std::stoi(s.substr(8)));
        } else if (s.rfind("body", 0) == 0) {
            f.setProperty(MSG_PROPERTY, std::stoi(s.substr(4)));
        } else if (s.rfind("sentline", 0) == 0) {
            f.setProperty(SENT_PROPERTY, std::stoi(s.substr(8)));
        }
    }
    return f;
}

void NetView::append_pieces(const std::vector<Piece>& parts) {
    // This cursor is separate from the widget's own, so the insertion does not depend on where the
    // operator clicked or what is selected.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.beginEditBlock();
    for (const auto& p : parts) c.insertText(QString::fromStdString(p.text), format_for(p.styles));
    c.endEditBlock();
    // Every append brings the end into view, also when the operator had scrolled back.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Replacing the widget's cursor also drops a selection the operator had made.
    setTextCursor(end);
    ensureCursorVisible();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::optional<std::pair<int, int>> NetView::body_span(int index) const {
    return span_of(MSG_PROPERTY, index);
}

// A span can consist of several fragments, since each change of format starts a new one. If
// fragments 100 to 110 (grey time) and 110 to 130 (green text) both hold the value, the result is
// 100 and 130. The search stops at the first fragment without the value after a match, or at the
// end of that block, so a span does not cross blocks. It starts from the top of the document each
// time.
std::optional<std::pair<int, int>> NetView::span_of(int property, int index) const {
    std::optional<int> start;
    int end = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            if (!fr.isValid()) continue;
            const QVariant v = fr.charFormat().property(property);
            if (v.isValid() && v.toInt() == index) {
                if (!start) start = fr.position();
                end = fr.position() + fr.length();
            } else if (start) {
                return std::make_pair(*start, end);
            }
        }
        if (start) return std::make_pair(*start, end);
    }
    if (start) return std::make_pair(*start, end);
    return std::nullopt;
}

// The earlier mark is looked for first; without one, the new mark goes right behind the sent text.
bool NetView::set_sent_mark(int line, const Piece& piece, const std::string& tooltip) {
    const auto old = span_of(MARK_PROPERTY, line);
    const auto sent = old ? old : span_of(SENT_PROPERTY, line);
    if (!sent) return false;
    const int vpos = verticalScrollBar()->value();
    const int hpos = horizontalScrollBar()->value();
    std::vector<std::string> styles = piece.styles;
    // The mark carries both numbers: the sentline one makes it part of the line for double clicks
    // and restyling, the markline one lets the next call find and replace just the mark.
    styles.push_back("sentline" + std::to_string(line));
    styles.push_back("markline" + std::to_string(line));
    QTextCharFormat f = format_for(styles);
    f.setToolTip(QString::fromStdString(tooltip));
    QTextCursor c(document());
    c.beginEditBlock();
    if (old) {
        c.setPosition(old->first);
        c.setPosition(old->second, QTextCursor::KeepAnchor);
        // Removing the selection leaves the cursor at the old start, so the insertion below lands
        // in the same place.
        c.removeSelectedText();
    } else {
        c.setPosition(sent->second);
    }
    c.insertText(QString::fromStdString(piece.text), f);
    c.endEditBlock();
    verticalScrollBar()->setValue(vpos);
    horizontalScrollBar()->setValue(hpos);
    return true;
}

bool NetView::restyle_sent_line(int line, const std::string& style, const std::string& tooltip) {
    // The line's fragments first: restyling merges and splits them.
    struct Range {
        int from, to;
        bool sent;
    };
    // Formatting does not move text, so the positions collected here stay valid through the second
    // loop.
    std::vector<Range> ranges;
    const QColor sent(QString::fromLatin1(SENT_GREEN));
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            const QVariant v = fr.charFormat().property(SENT_PROPERTY);
            if (v.isValid() && v.toInt() == line)
                ranges.push_back({fr.position(), fr.position() + fr.length(),
                                  fr.charFormat().foreground().color() == sent});
        }
    if (ranges.empty()) return false;
    const QBrush colour = format_for({style}).foreground();
    QTextCursor c(document());
    c.beginEditBlock();
    // The time keeps its grey and a mark its own colour; the whole line gives the tooltip.
    for (const Range& r : ranges) {
        QTextCharFormat f;
        f.setToolTip(QString::fromStdString(tooltip));
        if (r.sent) f.setForeground(colour);
        c.setPosition(r.from);
        c.setPosition(r.to, QTextCursor::KeepAnchor);
        // Merging changes just the properties set in f. Replacing the format would lose the line
        // number, and the line could not be found again. As the text is no longer green
        // afterwards, a second restyle changes the tooltip alone.
        c.mergeCharFormat(f);
    }
    c.endEditBlock();
    return true;
}

std::optional<NetView::Mark> NetView::sent_text(int line) const {
    std::optional<Mark> out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            const QTextCharFormat f = fr.charFormat();
            const QVariant v = f.property(SENT_PROPERTY);
            // The mark holds the line's number too, so it has to be left out by its own property.
            if (!v.isValid() || v.toInt() != line || f.property(MARK_PROPERTY).isValid()) continue;
            if (!out) out.emplace();
            out->text += fr.text().toStdString();
            // The text's own piece comes last.
            out->tooltip = f.toolTip().toStdString();
            out->colour = f.foreground().color().name().toStdString();
        }
        if (out) return out;
    }
    return out;
}

std::optional<NetView::Mark> NetView::sent_mark(int line) const {
    const auto span = span_of(MARK_PROPERTY, line);
    if (!span) return std::nullopt;
    QTextCursor c(document());
    c.setPosition(span->first);
    c.setPosition(span->second, QTextCursor::KeepAnchor);
    QTextCursor at(document());
    // A cursor's charFormat() describes the character before it, so one past the start reads the
    // mark's first character.
    at.setPosition(span->first + 1);
    const QTextCharFormat f = at.charFormat();
    return Mark{c.selectedText().toStdString(), f.toolTip().toStdString(),
                f.foreground().color().name().toStdString()};
}

std::optional<int> NetView::property_on_line(const QPoint& viewport_pos, int property) const {
    // Mouse points are relative to the visible area, the layout to the whole document: y 20 with
    // the bar at 300 is 320 in the document.
    const QPointF doc_pos(viewport_pos.x() + horizontalScrollBar()->value(),
                          viewport_pos.y() + verticalScrollBar()->value());
    const int near = document()->documentLayout()->hitTest(doc_pos, Qt::FuzzyHit);
    if (near < 0) return std::nullopt;
    const QTextBlock block = document()->findBlock(near);
    if (!block.isValid()) return std::nullopt;
    const QRectF brect = document()->documentLayout()->blockBoundingRect(block);
    // The fuzzy hit gives the nearest text even for a point beside it, so a point in the empty
    // space below the last line has to be refused here. The bottom edge is excluded, so a point on
    // a border belongs to one block.
    if (doc_pos.y() < brect.top() || doc_pos.y() >= brect.bottom()) return std::nullopt;
    // The first fragment with the property answers for the whole block, wrapped rows included, so
    // a point on the time or sender still finds the message.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QVariant v = it.fragment().charFormat().property(property);
        if (v.isValid()) return v.toInt();
    }
    return std::nullopt;
}

std::optional<int> NetView::sent_line_at(const QPoint& viewport_pos) const {
    return property_on_line(viewport_pos, SENT_PROPERTY);
}

std::string NetView::body_text(int index) const {
    auto span = body_span(index);
    if (!span) return {};
    QTextCursor c(document());
    c.setPosition(span->first);
    c.setPosition(span->second, QTextCursor::KeepAnchor);
    return c.selectedText().toStdString();
}

// Compares what is visible, not the style names: a colour for three of the styles, bold for
// "call". Other names give false. After replace_body the text has lost the grey, so "hidden" turns
// false.
bool NetView::body_has_style(int index, const std::string& style) const {
    auto span = body_span(index);
    if (!span) return false;
    QTextCursor c(document());
    c.setPosition(span->first + 1);
    const QTextCharFormat f = c.charFormat();
    const QTextCharFormat want = format_for({style});
    if (style == "hidden" || style == "meta" || style == "sent")
        return f.foreground().color() == want.foreground().color();
    if (style == "call") return f.font().bold();
    return false;
}

bool NetView::replace_body(int index, const std::string& text) {
    auto span = body_span(index);
    if (!span) return false;
    const int vpos = verticalScrollBar()->value();
    const int hpos = horizontalScrollBar()->value();
    QTextCursor c(document());
    c.beginEditBlock();
    c.setPosition(span->first);
    c.setPosition(span->second, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // Just the body style is given, which removes the hidden colour but keeps the message number,
    // so the text can still be clicked and found. An empty text would leave no characters to carry
    // the number.
    c.insertText(QString::fromStdString(text), format_for({"body" + std::to_string(index)}));
    c.endEditBlock();
    verticalScrollBar()->setValue(vpos);
    horizontalScrollBar()->setValue(hpos);
    return true;
}

// Stricter than property_on_line: the point must lie on a character of the message body itself.
// Time, sender, mark and the space right of the text give none.
std::optional<int> NetView::message_at(const QPoint& viewport_pos) const {
    const QPointF doc_pos(viewport_pos.x() + horizontalScrollBar()->value(),
                          viewport_pos.y() + verticalScrollBar()->value());
    const int near = document()->documentLayout()->hitTest(doc_pos, Qt::FuzzyHit);
    if (near < 0) return std::nullopt;
    const QTextBlock block = document()->findBlock(near);
    if (!block.isValid() || !block.layout()) return std::nullopt;
    const QRectF brect = document()->documentLayout()->blockBoundingRect(block);
    const QPointF in_block = doc_pos - brect.topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF r = line.rect();
        if (in_block.y() < r.top() || in_block.y() >= r.bottom()) continue;
        // The natural width is that of the text in this row, not of the view, so the blank rest of
        // a short row does not count.
        if (in_block.x() < line.x() || in_block.x() >= line.x() + line.naturalTextWidth())
            return std::nullopt;
        // CursorOnCharacter gives the character under the point. The default mode picks the
        // nearest gap, and the right half of the last character would then count as past the end.
        const int rel = line.xToCursor(in_block.x(), QTextLine::CursorOnCharacter);
        if (rel < line.textStart() || rel >= line.textStart() + line.textLength()) return std::nullopt;
        // Fragments are numbered from the start of the document, the layout from the start of the
        // block. In a block at 200, offset 14 is position 214, which a fragment from 212 to 240
        // contains.
        const int pos = block.position() + rel;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fr = it.fragment();
            if (pos >= fr.position() && pos < fr.position() + fr.length()) {
                const QVariant v = fr.charFormat().property(MSG_PROPERTY);
                if (v.isValid()) return v.toInt();
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> NetView::message_on_line(const QPoint& viewport_pos) const {
    return property_on_line(viewport_pos, MSG_PROPERTY);
}

void NetView::update_pointer(const QPoint& viewport_pos) {
    viewport()->setCursor(message_at(viewport_pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The click is acted on at the press, so starting a selection on a message's text reports it too.
// The base class runs first and keeps text selection working.
void NetView::mousePressEvent(QMouseEvent* e) {
    QTextEdit::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    if (auto idx = message_at(e->position().toPoint()); idx && on_click) on_click(*idx);
}

// Qt delivers the second press of a double click here and not to mousePressEvent, so on_click runs
// once, before this.
void NetView::mouseDoubleClickEvent(QMouseEvent* e) {
    QTextEdit::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton) return;
    // By line, not by text: the first press of a double click may just have revealed a hidden
    // message, and its text is shorter or longer than the placeholder the user aimed at.
    if (auto idx = message_on_line(e->position().toPoint())) {
        if (on_double_click) on_double_click(*idx);
    } else if (auto line = sent_line_at(e->position().toPoint()); line && on_sent_double_click) {
        on_sent_double_click(*line);
    }
}

void NetView::mouseMoveEvent(QMouseEvent* e) {
    QTextEdit::mouseMoveEvent(e);
    update_pointer(e->position().toPoint());
}

// No move event comes once the mouse has left, so a hand pointer is reset here.
void NetView::leaveEvent(QEvent* e) {
    QTextEdit::leaveEvent(e);
    viewport()->setCursor(Qt::ArrowCursor);
}

}  // namespace velkor
