#include "queue/AddToQueue.h"

#include "image/ImagePlanning.h"
#include "model/Set.h"
#include "monitor/StatusPoller.h"
#include "queue/JobQueue.h"
#include "queue/QueueDirectoryLock.h"
#include "queue/QueueDirectoryWrites.h"
#include "queue/QueuePaths.h"

#include <string>
#include <system_error>

namespace obrix {

namespace {

enum class ImageCheck { Valid, Missing, Changed };

ImageCheck checkImage(CSet& set, const AddToQueueContext& ctx) {
    std::error_code ec;
    if (set.imgBase.szPath.empty() ||
        !std::filesystem::exists(std::filesystem::path(set.imgBase.szPath.str()), ec))
        return ImageCheck::Missing;
    const bool usable = ctx.revalidate ? ctx.revalidate(set.imgBase) : Revalidate(set.imgBase);
    if (!usable)
        return ImageCheck::Changed;
    return ImageCheck::Valid;
}

bool setFileExists(const CSet& set) {
    std::error_code ec;
    return !set.szFile.empty() && std::filesystem::exists(set.szFile, ec);
}

// The first paragraph of a notice, for front ends that cannot review.
std::string_view firstParagraph(std::string_view text) {
    const std::size_t end = text.find("\n\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

} // namespace

int NextJobNumber(const CJobQueue& queue) {
    int n = int(queue.size()) + 1;
    for (;;) {
        const std::string text = "Job " + std::to_string(n);
        bool taken = false;
        for (const CJob& j : queue)
            if (j.szDesc.view().find(text) != std::string_view::npos) {
                taken = true;
                break;
            }
        if (!taken)
            return n;
        ++n;
    }
}

std::string JobDescription(int number, std::string_view setName) {
    std::string desc = "Job " + std::to_string(number) + " (Set: " + std::string(setName) + ")";
    if (desc.size() > 79)
        desc = "Job " + std::to_string(number);
    return desc;
}

bool AddSetToQueue(CSet& set, const AddToQueueContext& ctx) {
    using Icon = Prompt::Icon;
    using Buttons = Prompt::Buttons;
    using Answer = Prompt::Answer;

    if (!setFileExists(set)) {
        const bool saved = ctx.saveSet ? ctx.saveSet(set) : set.save();
        if (!saved) {
            ctx.prompt.message(kErrorSavingSet, Icon::Error);
            return false;
        }
    }

    for (;;) {
        const ImageCheck check = checkImage(set, ctx);
        if (check == ImageCheck::Valid)
            break;
        const char* notice = check == ImageCheck::Missing ? kNoticeInvalidImage : kNoticeChangedImage;
        if (!ctx.reviewBaseImage) {
            ctx.prompt.message(firstParagraph(notice), Icon::Exclamation);
            return false;
        }
        if (ctx.prompt.ask(notice, Buttons::YesNoCancel, Icon::Question) != Answer::Yes)
            return false;
        if (!ctx.reviewBaseImage(set))
            return false;
        if (ctx.prompt.ask(kStillAddToQueue, Buttons::YesNoCancel, Icon::Question) != Answer::Yes)
            return false;
    }

    if (!addJobForSet(set, ctx.queue)) {
        ctx.prompt.message(kErrorAddingToQueue, Icon::None);
        return false;
    }
    if (ctx.poller)
        ctx.poller->NotifyWindows();
    return true;
}

CJob* addJobForSet(const CSet& set, CJobQueue& queue) {
    // The queue directory lock first, then the job queue lock.
    QueueDirectoryLock dirLock(queue.dataDir());
    if (!dirLock)
        return nullptr;
    auto lock = queue.lock();
    // The index as it is now, so that a job another program added or took
    // out meanwhile is neither lost nor brought back.
    auto lines = readIndexLinesNow(queue.dataDir());
    if (!lines)
        return nullptr;
    auto owned = std::make_unique<CJob>(set);
    CJob* job = owned.get();
    job->dataDir = queue.dataDir();
    job->szDesc.assign(JobDescription(NextJobNumber(queue), set.szName.view()));
    // The file is written once, with its entries.
    job->BuildEntries();
    std::string bytes;
    if (!job->serialize(bytes))
        return nullptr;
    // Made whole under a name no other file has, and only then listed.
    const std::string file = createQueueFile(queue.dataDir(), job->uid, kJobExtension, bytes);
    if (file.empty())
        return nullptr;
    job->szFile = file;
    lines->push_back(file);
    if (!writeIndexLines(queue.dataDir(), *lines)) {
        // Nothing lists the file; it goes again so that no orphan is left.
        if (auto native = job->nativeFile()) {
            std::error_code ec;
            std::filesystem::remove(*native, ec);
        }
        return nullptr;
    }
    queue.append(owned);
    return job;
}

} // namespace obrix
