/*
 * Puts messages, questions, choices and secret prompts to the operator through Qt dialogs, or
 * answers them from preset values with no dialog at all. On the Qt side, a waiting box is owned by
 * the calling function, while a box shown without waiting owns itself and reports through its
 * finished signal. On the answering side, every call first passes through one recording step, then
 * runs the callback before returning, unless questions are being held. Callers therefore have to
 * cope with an answer that arrives either during the call or long after it.
 */
#include "app/window/message_box.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "common/diag.h"

namespace velkor {

namespace {

// The bytes are read as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A box's text holds what came from outside (radio, node and channel names, a Bluetooth
// device's name): shown as the letters it is, never as markup that would restyle the box.
QMessageBox* plain_box(QMessageBox::Icon icon, QWidget* parent, const std::string& title,
                       const std::string& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, q(title), q(text), buttons, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// A box that deletes itself once closed and is shown without a loop of its own.
QMessageBox* open_box(QMessageBox::Icon icon, QWidget* parent, const std::string& title,
                      const std::string& text, QMessageBox::StandardButtons buttons) {
    auto* box = plain_box(icon, parent, title, text, buttons);
    // A box made here must not also be held by a unique_ptr, as the waiting boxes are: it would be
    // deleted twice.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// A dialog's question as plain text (see plain_box).
void set_plain_label(QInputDialog* box, const std::string& text) {
    // The text is set first because the dialog creates its label on demand. It offers no accessor
    // for that label, so the loop finds it by type.
    box->setLabelText(q(text));
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace

void QtMessageBoxes::info(QWidget* parent, const std::string& title, const std::string& text) {
    // Deleted on return rather than when the parent goes, so boxes do not pile up under a
    // long-lived parent.
    std::unique_ptr<QMessageBox> box(
        plain_box(QMessageBox::Information, parent, title, text, QMessageBox::Ok));
    box->exec();
}

void QtMessageBoxes::error(QWidget* parent, const std::string& title, const std::string& text) {
    std::unique_ptr<QMessageBox> box(plain_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok));
    box->exec();
}

void QtMessageBoxes::tell(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) {
    const QMessageBox::Icon icon = kind == BoxKind::Error     ? QMessageBox::Critical
                                   : kind == BoxKind::Warning ? QMessageBox::Warning
                                                              : QMessageBox::Information;
    open_box(icon, parent, title, text, QMessageBox::Ok)->open();
}

void QtMessageBoxes::ask(QWidget* parent, const std::string& title, const std::string& text,
                         std::function<void(bool yes)> on_answer) {
    QMessageBox* box =
        open_box(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No);
    // The box is also the connection's context, so the handler goes with it. Any result other than
    // Yes counts as no.
    QObject::connect(box, &QMessageBox::finished, box, [on_answer = std::move(on_answer)](int result) {
        if (on_answer) on_answer(result == QMessageBox::Yes);
    });
    box->open();
}

void QtMessageBoxes::choose(QWidget* parent, const std::string& title, const std::string& text,
                            const std::vector<std::string>& items,
                            std::function<void(std::optional<std::size_t> index)> on_answer) {
    auto* box = new QInputDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(q(title));
    set_plain_label(box, text);
    QStringList list;
    for (const auto& item : items) list << q(item);
    box->setComboBoxItems(list);
    // Keeps the operator to the listed items, so the text handed back can be found in the list.
    box->setComboBoxEditable(false);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QInputDialog::finished, box,
                     [box, list, on_answer = std::move(on_answer)](int result) {
                         std::optional<std::size_t> index;
                         // The dialog gives back text, not a position, so the index is looked up:
                         // with items A, B, C, accepting B gives 1. Equal items give the index of
                         // the first.
                         const auto at = list.indexOf(box->textValue());
                         if (result == QDialog::Accepted && at >= 0) index = static_cast<std::size_t>(at);
                         if (on_answer) on_answer(index);
                     });
    box->open();
}

std::function<void()> QtMessageBoxes::ask_secret(
    QWidget* parent, const std::string& title, const std::string& text,
    std::function<void(std::optional<std::string> secret)> on_answer) {
    auto* box = new QInputDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(q(title));
    set_plain_label(box, text);
    box->setInputMode(QInputDialog::TextInput);
    box->setTextEchoMode(QLineEdit::Password);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QInputDialog::finished, box, [box, on_answer = std::move(on_answer)](int result) {
        std::optional<std::string> secret;
        // Copied out before the field is cleared below. Blanks around it are dropped, and
        // accepting an empty field gives an empty string, which differs from the nothing of a
        // cancel.
        if (result == QDialog::Accepted) secret = box->textValue().trimmed().toStdString();
        // The field lets go of the typed text before the box is deleted.
        box->setTextValue(QString());
        if (on_answer) on_answer(std::move(secret));
    });
    box->open();
    // The guarded pointer turns null when the box is deleted, so a late call does nothing. On an
    // open box, reject() emits finished, so on_answer runs inside this call.
    return [open = QPointer<QInputDialog>(box)] {
        if (open) open->reject();
    };
}

// Keeps the box in `shown` even when printing is off. Line breaks are escaped in the printed copy
// only, so a two-line text still prints as one line.
void AnsweringMessageBoxes::record(const char* kind, const std::string& title, const std::string& text) {
    shown.push_back({kind, title, text});
    if (!print_) return;
    std::string flat;
    for (char c : text) {
        if (c == '\n')
            flat += "\\n";
        else
            flat += c;
    }
    diag(std::string("[BOX] ") + kind + " " + title + ": " + flat);
}

void AnsweringMessageBoxes::info(QWidget*, const std::string& title, const std::string& text) {
    record("info", title, text);
}

void AnsweringMessageBoxes::error(QWidget*, const std::string& title, const std::string& text) {
    record("error", title, text);
}

void AnsweringMessageBoxes::tell(QWidget*, BoxKind kind, const std::string& title, const std::string& text) {
    record(kind == BoxKind::Error ? "error" : kind == BoxKind::Warning ? "warning" : "info", title, text);
}

void AnsweringMessageBoxes::ask(QWidget*, const std::string& title, const std::string& text,
                                std::function<void(bool yes)> on_answer) {
    record("question", title, text);
    if (hold_questions) {
        // An empty callback is kept too, so that held() and answer_held() count every question.
        held_.push_back(std::move(on_answer));
        return;
    }
    if (on_answer) on_answer(answer_);
}

void AnsweringMessageBoxes::choose(QWidget*, const std::string& title, const std::string& text,
                                   const std::vector<std::string>& items,
                                   std::function<void(std::optional<std::size_t> index)> on_answer) {
    // The record holds the items below the question, one per line, while `choice_items` keeps them
    // apart.
    std::string listed = text;
    for (const auto& item : items) listed += "\n" + item;
    record("choice", title, listed);
    choice_items = items;
    // A preset index outside the list acts as a cancel: with three items, 2 picks the last and 3
    // gives nothing.
    if (on_answer) on_answer(choice && *choice < items.size() ? choice : std::nullopt);
}

std::function<void()> AnsweringMessageBoxes::ask_secret(
    QWidget*, const std::string& title, const std::string& text,
    std::function<void(std::optional<std::string> secret)> on_answer) {
    record("secret", title, text);
    if (on_answer) on_answer(secret);
    // The answer has already been given, so there is nothing to close, but callers still get a
    // function they can call.
    return [] {};
}

std::size_t AnsweringMessageBoxes::answer_held(bool yes) {
    // The list is emptied before any callback runs, since a callback may ask again and add to it.
    // If the first of two held questions asks a third, this returns 2 and the third waits for the
    // next call.
    auto waiting = std::exchange(held_, {});
    for (auto& on_answer : waiting)
        if (on_answer) on_answer(yes);
    return waiting.size();
}

std::unique_ptr<MessageBoxes> make_message_boxes() {
    const char* v = std::getenv("VELKOR_AUTO_ANSWER");
    // An empty value counts as unset. Only the exact text "no" answers no; anything else, "NO"
    // included, answers yes.
    if (v && *v) return std::make_unique<AnsweringMessageBoxes>(std::string_view(v) != "no");
    return std::make_unique<QtMessageBoxes>();
}

}  // namespace velkor
