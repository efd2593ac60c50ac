#pragma once

#include "base/Prompt.h"

#include <functional>

namespace obrix {

class CJob;
class CJobQueue;
class CSet;
class CStatusPoller;
struct CImageRef;

// What adding a set to the queue needs from the rest of the program.
struct AddToQueueContext {
    CJobQueue& queue;
    Prompt& prompt;
    // Told when the job is queued; may be null (no poller runs).
    CStatusPoller* poller = nullptr;
    // Saves a set whose file does not exist yet (the document's SaveSet,
    // which may ask for a name). Unset: the set is saved to its szFile.
    std::function<bool(CSet&)> saveSet;
    // Checks the image reference against its image file: true when it may
    // be used as it is. Unset: the image planner's Revalidate.
    std::function<bool(CImageRef&)> revalidate;
    // Shows the base-image page of the set's properties, titled
    // "Properties of <set name>"; true when it is closed with OK. Unset
    // where there is no such page (the command line): the notice is then
    // shown as a message and the set is not added.
    std::function<bool(CSet&)> reviewBaseImage;
};

inline constexpr const char* kErrorSavingSet = "Error saving set";
inline constexpr const char* kErrorAddingToQueue = "Error adding this set to the job queue";
inline constexpr const char* kNoticeInvalidImage =
    "Notice: This set contains an invalid image file.\n\n"
    "Would you like to review the base image properties\nto select a valid image file?";
inline constexpr const char* kNoticeChangedImage =
    "Notice: The image file specified has changed\nand your current resizing settings are no "
    "longer\nvalid for this new image.\n\nWould you like to review these settings?";
inline constexpr const char* kStillAddToQueue = "Would you still like to add this set to the job queue?";

// Adds a copy of `set` to the end of the queue as a new job: saves the set
// first if it has no file, checks its image (offering a review), numbers
// and describes the job, writes its file and the index, and notifies. Shows
// its own messages. Takes the queue directory lock and then the job queue
// lock for the queue steps; callers hold the set collection lock. When the
// job cannot be written, nothing is listed, in the files or in memory.
bool AddSetToQueue(CSet& set, const AddToQueueContext& context);

// The queue steps of AddSetToQueue, without messages: under both locks,
// writes the new job file (made exclusively, with its entries), then the
// index as read now with the new line appended, and appends the job to the
// queue. Returns the job; null (nothing written, nothing listed) on failure.
CJob* addJobForSet(const CSet& set, CJobQueue& queue);

// The number of a new job: from the count of jobs plus 1, the first whose
// "Job %d" text no listed description contains.
int NextJobNumber(const CJobQueue& queue);
// "Job %d (Set: %s)", or "Job %d" alone when that would not fit 79 characters.
std::string JobDescription(int number, std::string_view setName);

} // namespace obrix
