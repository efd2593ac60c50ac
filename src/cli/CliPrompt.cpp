/*
 * Puts the core's texts on standard error and reads answers and passwords. A question is settled
 * without reading when yes is assumed, when OK is the only button, or when standard input or
 * standard error is no terminal; otherwise it is repeated until a line matches a choice. Passwords
 * go another way: PasswordReader picks the descriptor and reads it directly, past stdio, and
 * ReaderPasswordEntry passes the result on as a string.
 */
#include "CliPrompt.h"

#include <fmt/core.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace obrix::cli {

namespace {

// The answer for an unattended run or the end of input. OK is the one choice of its kind, so it
// stands for itself.
Prompt::Answer negativeAnswer(Prompt::Buttons buttons) {
    switch (buttons) {
    case Prompt::Buttons::Ok: return Prompt::Answer::Ok;
    case Prompt::Buttons::OkCancel: return Prompt::Answer::Cancel;
    case Prompt::Buttons::YesNo: return Prompt::Answer::No;
    case Prompt::Buttons::YesNoCancel: return Prompt::Answer::Cancel;
    }
    return Prompt::Answer::Cancel;
}

Prompt::Answer positiveAnswer(Prompt::Buttons buttons) {
    return (buttons == Prompt::Buttons::YesNo || buttons == Prompt::Buttons::YesNoCancel)
               ? Prompt::Answer::Yes
               : Prompt::Answer::Ok;
}

std::string_view choices(Prompt::Buttons buttons) {
    switch (buttons) {
    case Prompt::Buttons::Ok: return "[ok]";
    case Prompt::Buttons::OkCancel: return "[ok/cancel]";
    case Prompt::Buttons::YesNo: return "[yes/no]";
    case Prompt::Buttons::YesNoCancel: return "[yes/no/cancel]";
    }
    return "";
}

// A line from a stream, without its line end; nothing at the end of input.
std::optional<std::string> readLine(std::FILE* in) {
    // An empty line and the end of input must stay distinct: "\n" gives an empty string, no bytes
    // at all give nothing. A last line without a line end still counts.
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

void CliPrompt::message(std::string_view text, Icon) {
    ++m_shown;
    fmt::print(stderr, "{}\n", text);
    std::fflush(stderr);
}

Prompt::Answer CliPrompt::ask(std::string_view text, Buttons buttons, Icon) {
    ++m_shown;
    if (m_yes) {
        fmt::print(stderr, "{}\n", text);
        return positiveAnswer(buttons);
    }
    // There is nothing to choose, so the text is shown and no input is consumed.
    if (buttons == Buttons::Ok) {
        fmt::print(stderr, "{}\n", text);
        return Answer::Ok;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
        fmt::print(stderr, "{}\n", text);
        return negativeAnswer(buttons);
    }
    for (;;) {
        fmt::print(stderr, "{} {} ", text, choices(buttons));
        std::fflush(stderr);
        auto line = readLine(stdin);
        if (!line)
            return negativeAnswer(buttons);
        // Blanks are dropped and letters lowered, so " Yes " matches "yes".
        std::string a;
        for (char c : *line)
            if (c != ' ')
                a.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        const bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
        if (yesNo && (a == "y" || a == "yes"))
            return Answer::Yes;
        if (yesNo && (a == "n" || a == "no"))
            return Answer::No;
        if (!yesNo && (a == "o" || a == "ok"))
            return Answer::Ok;
        // Only YesNo has no cancel. Any other text, an empty line included, falls through and the
        // question is asked again.
        if (buttons != Buttons::YesNo && (a == "c" || a == "cancel"))
            return Answer::Cancel;
    }
}

namespace {

// One line from a descriptor, a byte at a time; nothing at the end of input.
std::optional<Secret> readSecretLine(int fd) {
    Secret line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // A read broken off by a signal is retried; other errors end the line just as the end of
        // input does.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.push(c);
        c = 0;
    }
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.view().back() == '\r')
        line.popBack();
    return line;
}

} // namespace

std::optional<std::string> ReaderPasswordEntry::enterPassword() {
    auto secret = m_reader.read("Password: ");
    if (!secret)
        return std::nullopt;
    // Built in place from the view, so no temporary string with the password is left behind
    // unwiped.
    return std::optional<std::string>(std::in_place, secret->view());
}

std::optional<Secret> PasswordReader::read(std::string_view label) {
    if (m_stdin)
        return readSecretLine(STDIN_FILENO);
    // The terminal is opened by name, so a password can be typed even when standard input is
    // redirected. O_NOCTTY keeps the open from changing the controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios saved{};
    const bool haveAttrs = ::tcgetattr(fd, &saved) == 0;
    if (haveAttrs) {
        // Echo goes off, but ECHONL still shows the Enter key's new line, so later output starts
        // on a fresh line. The saved attributes are put back after the read.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // write may take only part of the label, so the rest is sent again. If it fails, the password
    // is read without the full label.
    for (std::size_t done = 0; done < label.size();) {
        const ssize_t n = ::write(fd, label.data() + done, label.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    auto line = readSecretLine(fd);
    if (haveAttrs)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    return line;
}

void wipe(std::string& secret) {
    // The whole buffer: a shorter text may have followed a longer one.
    secret.resize(secret.capacity());
    // Growing to the capacity never reallocates, so this is the buffer that held the secret.
    // OPENSSL_cleanse is used because a plain memset before clear could be optimised away.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace obrix::cli
