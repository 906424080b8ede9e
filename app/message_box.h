// Message boxes, behind one small interface so that tests can answer them.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velkor {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void info(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) = 0;
};

// Real modal boxes of the window toolkit.
class QtMessageBoxes : public MessageBoxes {
public:
    void info(QWidget* parent, const std::string& title, const std::string& text) override;
    void warning(QWidget* parent, const std::string& title, const std::string& text) override;
    void error(QWidget* parent, const std::string& title, const std::string& text) override;
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override;
};

// Boxes answered without showing anything: each one is recorded and printed to standard output
// as "[BOX] <kind> <title>: <text>" (line breaks as \n), and every question is answered with
// `answer`. Used by tests and by unattended runs.
class AnsweringMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string kind;  // "info", "warning", "error", "question"
        std::string title;
        std::string text;
    };

    explicit AnsweringMessageBoxes(bool answer = true, bool print = true) : answer_(answer), print_(print) {}

    void info(QWidget* parent, const std::string& title, const std::string& text) override;
    void warning(QWidget* parent, const std::string& title, const std::string& text) override;
    void error(QWidget* parent, const std::string& title, const std::string& text) override;
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override;

    std::vector<Shown> shown;
    bool answer_;

private:
    void record(const char* kind, const std::string& title, const std::string& text);
    bool print_;
};

// The boxes for this process: AnsweringMessageBoxes when the environment variable
// VELKOR_AUTO_ANSWER is set ("yes" or "no" answers questions), else the real ones.
std::unique_ptr<MessageBoxes> make_message_boxes();

}  // namespace velkor
