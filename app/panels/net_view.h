// The Net text area: read-only for the operator, with named text styles, and clicks, double
// clicks and pointer movement bound to each message's own text.
#pragma once

#include <QTextCharFormat>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

// One piece of a Net line: its text and the names of its styles ("meta", "call", "sent",
// "hidden", "body<index>").
struct Piece {
    std::string text;
    std::vector<std::string> styles;
};

class NetView : public QTextEdit {
public:
    explicit NetView(QWidget* parent = nullptr);

    // Inserts the pieces at the end and scrolls so that the end is in view.
    void append_pieces(const std::vector<Piece>& parts);

    // Replaces the text carrying style "body<index>" by `text` carrying only that style, in place
    // and without scrolling. False when no such text exists.
    bool replace_body(int index, const std::string& text);

    // Shows `piece` as the mark at the end of sent line `line`, with a tooltip, replacing the
    // line's earlier mark in place (without scrolling). False when no such line exists.
    bool set_sent_mark(int line, const Piece& piece, const std::string& tooltip);
    // Shows sent line `line` (its mark too) with a tooltip, its sent text in the style `style`
    // instead of "sent"; in place, without scrolling. False when no such line exists.
    bool restyle_sent_line(int line, const std::string& style, const std::string& tooltip);
    // A sent line's mark as shown: its text, tooltip and text colour (#rrggbb); none without one.
    struct Mark {
        std::string text, tooltip, colour;
    };
    std::optional<Mark> sent_mark(int line) const;
    // The same for the sent line without its mark (the colour and tooltip of its text).
    std::optional<Mark> sent_text(int line) const;
    // The sent line under a point of the viewport (anywhere on it), if any.
    std::optional<int> sent_line_at(const QPoint& viewport_pos) const;

    // The message whose text lies under a point of the viewport, if any.
    std::optional<int> message_at(const QPoint& viewport_pos) const;
    // The message shown on the line under a point of the viewport (anywhere on it, the time and
    // sender included), if any.
    std::optional<int> message_on_line(const QPoint& viewport_pos) const;

    // The text currently carrying style "body<index>" (empty when none).
    std::string body_text(int index) const;
    // Whether some text of that message carries the given style.
    bool body_has_style(int index, const std::string& style) const;

    std::function<void(int)> on_click;
    std::function<void(int)> on_double_click;
    std::function<void(int)> on_sent_double_click;

    QSize sizeHint() const override;

    static constexpr int MSG_PROPERTY = QTextFormat::UserProperty + 1;
    static constexpr int SENT_PROPERTY = QTextFormat::UserProperty + 2;
    static constexpr int MARK_PROPERTY = QTextFormat::UserProperty + 3;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QTextCharFormat format_for(const std::vector<std::string>& styles) const;
    // First and one-past-last position of the text carrying body<index>.
    std::optional<std::pair<int, int>> body_span(int index) const;
    // The same for the text of a sent line.
    std::optional<std::pair<int, int>> span_of(int property, int value) const;
    // The value of `property` on the text line under a viewport position, if the line has one.
    std::optional<int> property_on_line(const QPoint& viewport_pos, int property) const;
    void update_pointer(const QPoint& viewport_pos);
};

}  // namespace velkor
