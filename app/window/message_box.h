// Message boxes, behind one small interface so that tests can answer them.
//
// Window thread only. While the window's event loop runs, boxes are shown with tell() and ask():
// both return at once and the box stays open on its own, so that the event pump, the timers and
// the radio link go on while the operator reads it. info() and error() show a box and wait for
// it to be closed; they are for the start of the program, before the window runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velkor {

enum class BoxKind { Info, Warning, Error };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shown and waited for (before the window runs).
    virtual void info(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // Shown without waiting.
    virtual void tell(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) = 0;
    // A yes/no question shown without waiting; on_answer runs on the window thread once the
    // operator has answered (with false for no or for a box closed without an answer), and not
    // at all when the box goes with its window.
    virtual void ask(QWidget* parent, const std::string& title, const std::string& text,
                     std::function<void(bool yes)> on_answer) = 0;
    // A choice among `items`, shown without waiting; on_answer gets the index chosen, or
    // nothing when the box is cancelled.
    virtual void choose(QWidget* parent, const std::string& title, const std::string& text,
                        const std::vector<std::string>& items,
                        std::function<void(std::optional<std::size_t> index)> on_answer) = 0;
    // A secret typed in a hidden field (a PIN), shown without waiting; on_answer gets it, or
    // nothing when the box is cancelled. The secret is neither shown nor recorded. The function
    // returned closes the box while it is open (on_answer then gets nothing).
    virtual std::function<void()> ask_secret(
        QWidget* parent, const std::string& title, const std::string& text,
        std::function<void(std::optional<std::string> secret)> on_answer) = 0;
};

// Boxes of the window toolkit; tell() and ask() are window-modal.
class QtMessageBoxes : public MessageBoxes {
public:
    void info(QWidget* parent, const std::string& title, const std::string& text) override;
    void error(QWidget* parent, const std::string& title, const std::string& text) override;
    void tell(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) override;
    void ask(QWidget* parent, const std::string& title, const std::string& text,
             std::function<void(bool yes)> on_answer) override;
    void choose(QWidget* parent, const std::string& title, const std::string& text,
                const std::vector<std::string>& items,
                std::function<void(std::optional<std::size_t> index)> on_answer) override;
    std::function<void()> ask_secret(
        QWidget* parent, const std::string& title, const std::string& text,
        std::function<void(std::optional<std::string> secret)> on_answer) override;
};

// Boxes answered without showing anything: each one is recorded and printed to standard output
// as "[BOX] <kind> <title>: <text>" (line breaks as \n). Every question is answered with
// `answer`, at once; with `hold_questions` set, questions wait until answer_held() answers them,
// as an operator who reads first would (the window's events go on meanwhile). A choice is
// answered with `choice` and a secret with `secret`, at once ("choice" and "secret" records; the
// secret itself is not recorded). Used by tests and by unattended runs.
class AnsweringMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string kind;  // "info", "warning", "error", "question"
        std::string title;
        std::string text;
    };

    explicit AnsweringMessageBoxes(bool answer = true, bool print = true) : answer_(answer), print_(print) {}

    void info(QWidget* parent, const std::string& title, const std::string& text) override;
    void error(QWidget* parent, const std::string& title, const std::string& text) override;
    void tell(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) override;
    void ask(QWidget* parent, const std::string& title, const std::string& text,
             std::function<void(bool yes)> on_answer) override;
    void choose(QWidget* parent, const std::string& title, const std::string& text,
                const std::vector<std::string>& items,
                std::function<void(std::optional<std::size_t> index)> on_answer) override;
    std::function<void()> ask_secret(
        QWidget* parent, const std::string& title, const std::string& text,
        std::function<void(std::optional<std::string> secret)> on_answer) override;

    // Answers every question held so far, oldest first; the number answered.
    std::size_t answer_held(bool yes);
    std::size_t held() const { return held_.size(); }

    std::vector<Shown> shown;
    bool answer_;
    bool hold_questions = false;
    std::optional<std::size_t> choice;
    std::optional<std::string> secret;
    // The items of the last choice shown.
    std::vector<std::string> choice_items;

private:
    void record(const char* kind, const std::string& title, const std::string& text);
    bool print_;
    std::vector<std::function<void(bool)>> held_;
};

// The boxes for this process: AnsweringMessageBoxes when the environment variable
// VELKOR_AUTO_ANSWER is set ("yes" or "no" answers questions), else the real ones.
std::unique_ptr<MessageBoxes> make_message_boxes();

}  // namespace velkor
