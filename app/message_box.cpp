/*
 * Provides two interchangeable sets of message boxes, one showing modal Qt dialogs and one that
 * records each box and answers by itself. make_message_boxes picks between them from the
 * environment, so callers work through the interface alone.
 */
#include "app/message_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <string_view>

#include "common/diag.h"

namespace velkor {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

void QtMessageBoxes::info(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::information(parent, q(title), q(text));
}

void QtMessageBoxes::warning(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::warning(parent, q(title), q(text));
}

void QtMessageBoxes::error(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::critical(parent, q(title), q(text));
}

bool QtMessageBoxes::ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) {
    // Dismissing the box without choosing counts as no, since only an explicit Yes compares equal.
    return QMessageBox::question(parent, q(title), q(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void AnsweringMessageBoxes::record(const char* kind, const std::string& title, const std::string& text) {
    // Recorded before the print check, so shown is complete even with printing off.
    shown.push_back({kind, title, text});
    if (!print_) return;
    // Line breaks in the text are written as a visible \n, so that a text of several lines still
    // gives one output line.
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

void AnsweringMessageBoxes::warning(QWidget*, const std::string& title, const std::string& text) {
    record("warning", title, text);
}

void AnsweringMessageBoxes::error(QWidget*, const std::string& title, const std::string& text) {
    record("error", title, text);
}

bool AnsweringMessageBoxes::ask_yes_no(QWidget*, const std::string& title, const std::string& text) {
    record("question", title, text);
    return answer_;
}

std::unique_ptr<MessageBoxes> make_message_boxes() {
    const char* v = std::getenv("VELKOR_AUTO_ANSWER");
    // An empty variable counts as unset. Only the exact value "no" answers questions with no;
    // "yes", "1" and even "NO" answer yes.
    if (v && *v) return std::make_unique<AnsweringMessageBoxes>(std::string_view(v) != "no");
    return std::make_unique<QtMessageBoxes>();
}

}  // namespace velkor
