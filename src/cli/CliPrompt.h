#pragma once

#include "Secret.h"

#include "base/Prompt.h"
#include "remote/RemoteProcedures.h"

#include <optional>
#include <string>

namespace obrix::cli {

// The core's messages and questions on a terminal: every text goes to
// standard error as the core words it. A question is answered Yes (or OK)
// with --yes; otherwise it is asked on the terminal when standard input and
// standard error are both one, and answered No (or Cancel) when not, so that
// an unattended run never goes on by default.
class CliPrompt final : public Prompt {
public:
    void message(std::string_view text, Icon icon) override;
    Answer ask(std::string_view text, Buttons buttons, Icon icon) override;

    void setAssumeYes(bool yes) { m_yes = yes; }
    // Texts shown so far, so a command can tell whether the core reported.
    int shownCount() const { return m_shown; }

private:
    bool m_yes = false;
    int m_shown = 0;
};

// Where passwords come from: the terminal, read without echo, or standard
// input (one password per line) with --password-stdin. Never an argument.
// Read a byte at a time straight from the descriptor, so that no stream
// buffer keeps a copy.
class PasswordReader {
public:
    explicit PasswordReader(bool fromStdin) : m_stdin(fromStdin) {}
    // The next password, or nothing at the end of input or without a
    // terminal. `label` is shown on the terminal only.
    std::optional<Secret> read(std::string_view label);

private:
    bool m_stdin;
};

// The password field of the remote commands over a PasswordReader.
class ReaderPasswordEntry final : public PasswordEntry {
public:
    explicit ReaderPasswordEntry(PasswordReader& reader) : m_reader(reader) {}
    // The text is made in the caller's storage, which wipes it after use.
    std::optional<std::string> enterPassword() override;

private:
    PasswordReader& m_reader;
};

// Overwrites a secret before it is released.
void wipe(std::string& secret);

} // namespace obrix::cli
