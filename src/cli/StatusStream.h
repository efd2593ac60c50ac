#pragma once

#include "JsonWriter.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace obrix {
class CJob;
class CJobQueue;
struct CComputer;
} // namespace obrix

namespace obrix::cli {

// The members of a job in the status output (without its computers), and
// one computer of it, written through a JsonWriter.
void writeJobMembers(JsonWriter& w, std::size_t position, const CJob& job);
void writeComputer(JsonWriter& w, const CJob& job, const CComputer& computer);
// The whole status document: every job with its computers.
void writeStatusDocument(JsonWriter& w, CJobQueue& queue);

// The status output of `status --watch --json`, kept up to date change by
// change: each job and computer is held as its JSON text, and only those the
// queue's change journal names (and the reporting masters, whose reports
// the journal does not follow field by field) are written again. The rest
// is reused as it is, so a change costs little even with tens of thousands
// of computers. After a change of the queue's order or membership, or when
// the journal no longer reaches back, everything is written again.
class StatusStream {
public:
    enum class Form {
        Document, // the whole document on one line after each change
        Lines,    // one line per changed job or computer (JSON Lines)
    };
    StatusStream(CJobQueue& queue, Form form) : m_queue(queue), m_form(form) {}

    // What to print for the changes since the last call (everything on the
    // first); empty when nothing printed would differ. Takes the job queue
    // lock.
    std::string update();

private:
    struct JobPart {
        CJob* job = nullptr;
        std::string head;                   // {"position":..,..."flags":..}
        std::vector<std::string> computers; // one object each
    };
    struct Place {
        std::size_t job;
        std::size_t computer; // kJobItself for the job's own head
    };
    static constexpr std::size_t kJobItself = std::size_t(-1);

    void rebuild();
    // Renders again what changed; appends the places whose text differs.
    void refresh(const std::vector<const void*>& changed, std::vector<Place>& differ);
    bool renderAgain(const Place& place);
    std::string head(std::size_t position, CJob& job) const;
    std::string computer(const CJob& job, const CComputer& c) const;
    std::string document() const;
    void appendLine(std::string& out, const Place& place) const;
    std::string everyLine() const;

    CJobQueue& m_queue;
    Form m_form;
    bool m_started = false;
    std::uint64_t m_stamp = 0;
    std::uint64_t m_orderStamp = 0;
    std::vector<JobPart> m_jobs;
    std::unordered_map<const void*, Place> m_places;
};

} // namespace obrix::cli
