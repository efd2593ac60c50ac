/*
 * Writes the job queue as JSON, either once through a JsonWriter or repeatedly from cached text
 * kept in step with the queue. Both ways go through writeJobMembers and writeComputer, so a job or
 * computer reads the same in either. In the cached way, update holds the queue lock and either
 * rebuilds the whole cache or has refresh render the noted places again; document and appendLine
 * then only cut and join strings. The cache holds raw pointers into the queue, so the order stamp
 * is compared before any of them is followed.
 */
#include "StatusStream.h"

#include "JobArgs.h"

#include "model/Computer.h"
#include "monitor/MasterStatus.h"
#include "queue/JobIndex.h"
#include "queue/JobQueue.h"

#include <algorithm>
#include <span>

namespace obrix::cli {

namespace {

void writeStatusBlock(JsonWriter& w, const CStatus& s) {
    w.beginObject();
    w.key("bSlave").number(std::int64_t(s.bSlave));
    w.key("fStatus").number(unsigned(s.fStatus));
    w.key("pctComplete").number(unsigned(s.pctComplete));
    w.key("szStatus").latin1(s.szStatus.view());
    w.endObject();
}

void writeEntry(JsonWriter& w, const CJobIndex& e) {
    w.beginObject();
    w.key("szAlias").latin1(e.szAlias.view());
    w.key("szName").latin1(e.szName.view());
    w.key("fStatus").number(unsigned(e.fStatus));
    w.key("uid").uid(e.uid);
    w.key("bMaster").number(unsigned(e.bMaster));
    w.key("netAddr").dotted(e.netAddr.data());
    w.key("nodeAddr").hex(e.nodeAddr.data(), e.nodeAddr.size());
    w.endObject();
}

// An empty list still gives [], so lstClients and lstFailed are present in each master status.
void writeUids(JsonWriter& w, const std::vector<Uid>& uids) {
    w.beginArray();
    for (const Uid& u : uids)
        w.uid(u);
    w.endArray();
}

void writeMasterStatus(JsonWriter& w, const CMasterStatus& m) {
    w.beginObject();
    w.key("uidMaster").uid(m.uidMaster);
    w.key("uidJob").uid(m.uidJob);
    w.key("abReserved").hex(m.abReserved.data(), m.abReserved.size());
    w.key("bContinue").number(std::int64_t(m.bContinue));
    w.key("bPingClients").number(std::int64_t(m.bPingClients));
    w.key("nMaxBandwidth").number(unsigned(m.nMaxBandwidth));
    w.key("nPart").number(unsigned(m.nPart));
    w.key("pctPartComplete").number(unsigned(m.pctPartComplete));
    w.key("pctTotComplete").number(unsigned(m.pctTotComplete));
    w.key("nBcastSpeed").number(unsigned(m.nBcastSpeed));
    w.key("status");
    writeStatusBlock(w, m.status);
    w.key("lstClients");
    writeUids(w, m.lstClients);
    w.key("lstFailed");
    writeUids(w, m.lstFailed);
    w.endObject();
}

// A computer the master reports for: its status block says master and a
// report of the job has been merged into it.
bool reportsAsMaster(const CComputer& c, const CJob& job) {
    // The uidJob comparison keeps a report that belongs to another job out of this job's output.
    return c.status.bSlave == 0 && !c.masterStatus().szPath.empty() &&
           c.masterStatus().uidJob == job.uid;
}

} // namespace

// Writes keys and values only; the caller opens and closes the object, which lets
// writeStatusDocument add the computers to it. appendLine searches this text for the first "uid"
// key, so no other key of that name may be put before it.
void writeJobMembers(JsonWriter& w, std::size_t position, const CJob& job) {
    w.key("position").number(std::uint64_t(position));
    w.key("szFile").latin1(job.szFile);
    w.key("uid").uid(job.uid);
    w.key("szDesc").latin1(job.szDesc.view());
    w.key("fStatus").number(unsigned(job.fStatus));
    w.key("flags").utf8(jobFlags(job));
}

// "entry" and "masterStatus" are left out, not written as null, when the job has no entry for the
// computer or the computer does not report as its master.
void writeComputer(JsonWriter& w, const CJob& job, const CComputer& c) {
    w.beginObject();
    w.key("uid").uid(c.uid);
    w.key("szName").latin1(c.szName.view());
    w.key("szAlias").latin1(c.szAlias.view());
    w.key("status");
    writeStatusBlock(w, c.status);
    if (const CJobIndex* e = job.findEntry(c.uid)) {
        w.key("entry");
        writeEntry(w, *e);
    }
    if (reportsAsMaster(c, job)) {
        w.key("masterStatus");
        writeMasterStatus(w, c.masterStatus());
    }
    w.endObject();
}

void writeStatusDocument(JsonWriter& w, CJobQueue& queue) {
    auto lock = queue.lock();
    w.beginArray();
    std::size_t position = 0;
    for (CJob& job : queue) {
        // Comes before writeJobMembers because that reads fStatus; head keeps the same order.
        job.RecomputeStatus();
        w.beginObject();
        writeJobMembers(w, ++position, job);
        w.key("computers").beginArray();
        for (const CComputer& c : job.set.lstComputers)
            writeComputer(w, job, c);
        w.endArray();
        w.endObject();
    }
    w.endArray();
}

std::string StatusStream::head(std::size_t position, CJob& job) const {
    job.RecomputeStatus();
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    writeJobMembers(w, position, job);
    w.endObject();
    return out;
}

std::string StatusStream::computer(const CJob& job, const CComputer& c) const {
    std::string out;
    out.reserve(512);
    JsonWriter w(out);
    writeComputer(w, job, c);
    return out;
}

// Drops the cache and renders each job and computer anew. m_places maps an object's address to
// indexes, not to the strings, so moving a finished part into m_jobs leaves the map valid. Index i
// must mean the same computer in lstComputers and in part.computers, since renderAgain uses it for
// both.
void StatusStream::rebuild() {
    m_jobs.clear();
    m_places.clear();
    m_jobs.reserve(m_queue.size());
    std::size_t position = 0;
    for (CJob& job : m_queue) {
        JobPart part;
        part.job = &job;
        part.head = head(++position, job);
        part.computers.reserve(job.set.lstComputers.size());
        // head has already raised position by now: the first job is shown as position 1 but is
        // m_jobs[0], hence the minus one.
        m_places.emplace(&job, Place{position - 1, kJobItself});
        for (std::size_t i = 0; i < job.set.lstComputers.size(); ++i) {
            const CComputer& c = *job.set.lstComputers.at(i);
            part.computers.push_back(computer(job, c));
            m_places.emplace(&c, Place{position - 1, i});
        }
        m_jobs.push_back(std::move(part));
    }
}

// Returns true only if the new text differs, so an object that was noted as changed but reads the
// same prints nothing. The place must come from the current m_places or m_jobs, as the indexes are
// not checked here.
bool StatusStream::renderAgain(const Place& place) {
    JobPart& part = m_jobs[place.job];
    std::string now = place.computer == kJobItself
                          ? head(place.job + 1, *part.job)
                          : computer(*part.job, *part.job->set.lstComputers.at(place.computer));
    std::string& was = place.computer == kJobItself ? part.head : part.computers[place.computer];
    if (now == was)
        return false;
    was = std::move(now);
    return true;
}

void StatusStream::refresh(const std::vector<const void*>& changed, std::vector<Place>& differ) {
    std::vector<Place> todo;
    // Addresses without a place are passed over: the journal may name objects that have no text of
    // their own here.
    for (const void* object : changed)
        if (auto it = m_places.find(object); it != m_places.end())
            todo.push_back(it->second);
    // Reporting masters too: their reports change fields the journal does
    // not note one by one. One per job at most.
    for (std::size_t j = 0; j < m_jobs.size(); ++j) {
        const CJob& job = *m_jobs[j].job;
        for (std::size_t i = 0; i < job.set.lstComputers.size(); ++i)
            if (!job.set.lstComputers.at(i)->masterStatus().szPath.empty())
                todo.push_back({j, i});
    }
    // Each place once, in output order.
    std::sort(todo.begin(), todo.end(), [](const Place& a, const Place& b) {
        // Adding one wraps kJobItself, the largest size_t, round to 0, while computer 0 becomes 1.
        // A job's own head therefore sorts before its computers.
        return a.job != b.job ? a.job < b.job : a.computer + 1 < b.computer + 1;
    });
    // std::unique drops only neighbouring duplicates, so the sort has to come first. A reporting
    // master that the journal also names would otherwise be in the list twice.
    todo.erase(std::unique(todo.begin(), todo.end(),
                           [](const Place& a, const Place& b) {
                               return a.job == b.job && a.computer == b.computer;
                           }),
               todo.end());
    for (const Place& p : todo)
        if (renderAgain(p))
            differ.push_back(p);
}

std::string StatusStream::document() const {
    // Three characters cover '[' and "]\n". The 16 added per job are 14 for the computers key with
    // its bracket, 2 for the closing "]}" and 1 for a comma, less the '}' cut from the head.
    std::size_t size = 3;
    for (const JobPart& part : m_jobs) {
        size += part.head.size() + 16;
        for (const std::string& c : part.computers)
            size += c.size() + 1;
    }
    std::string out;
    out.reserve(size);
    out.push_back('[');
    for (std::size_t j = 0; j < m_jobs.size(); ++j) {
        const JobPart& part = m_jobs[j];
        if (j)
            out.push_back(',');
        // The head is a complete object, so its closing brace has to go before another member can
        // be added; "]}" below closes it again.
        out.append(part.head, 0, part.head.size() - 1); // without its '}'
        out.append(",\"computers\":[");
        for (std::size_t i = 0; i < part.computers.size(); ++i) {
            if (i)
                out.push_back(',');
            out.append(part.computers[i]);
        }
        out.append("]}");
    }
    out.append("]\n");
    return out;
}

void StatusStream::appendLine(std::string& out, const Place& place) const {
    const JobPart& part = m_jobs[place.job];
    if (place.computer == kJobItself) {
        out.append("{\"type\":\"job\",");
        // Copying from index 1 skips the head's '{', because the type member has already opened
        // the object.
        out.append(part.head, 1);
    } else {
        const std::string& c = part.computers[place.computer];
        out.append("{\"type\":\"computer\",\"job\":");
        // The job's uid as its head holds it: the first string after "uid":.
        const std::size_t uidAt = part.head.find("\"uid\":") + 6;
        // Takes 18 characters, quotes included, straight from the cached text, so the length and
        // the missing space after the colon must match what JsonWriter writes for a uid.
        out.append(part.head, uidAt, 18);
        out.append(",\"position\":");
        out.append(std::to_string(place.job + 1));
        out.push_back(',');
        out.append(c, 1);
    }
    out.push_back('\n');
}

std::string StatusStream::everyLine() const {
    std::string out = "{\"type\":\"queue\",\"jobs\":" + std::to_string(m_jobs.size()) + "}\n";
    for (std::size_t j = 0; j < m_jobs.size(); ++j) {
        appendLine(out, {j, kJobItself});
        for (std::size_t i = 0; i < m_jobs[j].computers.size(); ++i)
            appendLine(out, {j, i});
    }
    return out;
}

std::string StatusStream::update() {
    // Held until return, so the stamps, the changed objects and the rendered text all belong to
    // one state of the queue.
    auto lock = m_queue.lock();
    const ChangeJournal& journal = m_queue.changes();
    std::vector<const void*> changed;
    // The order of the tests matters: changedSince is asked, and fills changed, only once a cache
    // exists and the order stamp still matches.
    const bool whole = !m_started || journal.orderStamp() != m_orderStamp ||
                       !journal.changedSince(m_stamp, changed);
    m_stamp = journal.stamp();
    m_orderStamp = journal.orderStamp();
    if (whole) {
        // The old document has to be put together before rebuild clears the parts. On the first
        // call it stays empty, so even an empty queue, whose document is "[]\n", differs from it
        // and is printed.
        const std::string before =
            m_form == Form::Document && m_started ? document() : std::string();
        rebuild();
        m_started = true;
        // After a rebuild the lines form prints everything without comparing, beginning with the
        // queue line and its job count.
        if (m_form == Form::Lines)
            return everyLine();
        std::string now = document();
        return now == before ? std::string() : now;
    }
    std::vector<Place> differ;
    refresh(changed, differ);
    if (differ.empty())
        return {};
    // One differing place is enough to send the whole document again, while the lines form below
    // sends just the places that differ.
    if (m_form == Form::Document)
        return document();
    std::string out;
    for (const Place& p : differ)
        appendLine(out, p);
    return out;
}

} // namespace obrix::cli
