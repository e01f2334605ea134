// `zarnsp batch CHAIN --in DIR|LIST --out DIR ...`: every wave file of a
// folder or list through one chain, several files at once, outputs
// mirroring the input tree, resumable (complete outputs of the same chain
// are skipped), one JSON line per file in a report, and the list split into
// stable shards for job arrays. Main thread; the files run on worker
// threads of the command's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

// The 0-based index and the count of a shard.
struct Shard {
  int index = 0;
  int count = 1;
};

// Reads "--shard" text: "I/N" (1 ≤ I ≤ N), "auto" or "auto/N"; auto takes
// the index (and the count when it has one) from the job-array engine's
// variables, read through getenv: Slurm's SLURM_ARRAY_TASK_ID with
// SLURM_ARRAY_TASK_COUNT, _MIN and _STEP; a Kubernetes indexed Job's
// JOB_COMPLETION_INDEX and GNU parallel's PARALLEL_SEQ, whose count is the
// N given. False with the reason.
bool ParseShard(const std::string& text, const std::function<const char*(const char*)>& getenv, Shard& shard,
                std::string& error);
// Whether the k-th (0-based) file of the sorted list belongs to the shard:
// the files are dealt out in turn, so the parts are disjoint, cover the
// list and differ in size by one at most.
bool InShard(size_t k, const Shard& shard);

int BatchCommand(const std::vector<std::string>& args);

}  // namespace host
