// The memory limit of the process's cgroups, found in trees of files laid out
// as the kernel lays out /proc/self and the cgroup file systems: one table of
// layouts (cgroup v1 and v2, a limit on the cgroup itself or an ancestor, the
// hierarchical limit a batch system's task sees, mounts whose root is not the
// hierarchy's, files missing, empty or holding garbage), each with the limit
// it must give.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cache_builder.h"
#include "memory/detail/cgroup_limit.h"
#include "test_files.h"

namespace qrv::testing {

namespace {

using detail::kNoMemoryLimit;

// One mebibyte, 1048576 bytes. It lets the expected limits be written as whole MiB beside the byte
// counts in the files: "104857600" divided by 1048576 is 100, so that row expects 100 * kMiB.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The memory size handed to the function with each layout, 17179869184 bytes. The finite limits
// expected in the table are far below it, while the row whose memory.max equals it exactly expects
// kNoMemoryLimit, which pins the boundary: equal already counts as none. kV1Unlimited lies far
// above it.
constexpr std::uint64_t kMachine = 16384 * kMiB;
// What cgroup v1 reads for no limit: the largest page-aligned signed 64-bit
// number.
constexpr char kV1Unlimited[] = "9223372036854771712\n";

// In mountinfo the fourth field is the root of the mount within its hierarchy and the fifth the
// mount point. The optional "shared:15" before the lone hyphen is absent from the other mount
// lines here, so the file system type cannot be found by counting fields from the left. The
// controller stands in the last field, "rw,memory".
const char kV1Mount[] =
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:15 - cgroup cgroup rw,memory\n";
// A cgroup2 mount names no controllers in its options, so only the file system type after the
// hyphen identifies it.
const char kV2Mount[] = "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// Mounts that must not be taken for a memory hierarchy. The cpu line is the near miss: its type is
// cgroup, as for the v1 memory mount, and only its options tell them apart.
const char kOtherMounts[] =
    "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n";

struct Layout {
    const char* what;
    // Lines are "id:controllers:path", and the v2 line has id 0 and an empty controller list. An
    // empty string here means that the file is not created at all, not that it is created empty.
    std::string cgroup;                                      // /proc/self/cgroup
    // Written for every layout. The mount points in it are given as the process would see them,
    // without the scratch directory in front.
    std::string mountinfo;                                   // /proc/self/mountinfo
    // Each path starts with a slash and is appended to the scratch directory's path as plain text.
    std::vector<std::pair<std::string, std::string>> files;  // path under the root, text
    // In bytes, or kNoMemoryLimit where the layout must give none.
    std::uint64_t limit;
};

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// Where several levels have a limit, the smallest must win, wherever it stands: the ancestor row
// has 200 MiB at step_batch, 40 MiB at job_7 and 80 MiB at farm, and expects 40. Unusable text
// must not end the walk upwards either: the garbage row has nothing valid from e up to b, and
// still expects the 20 MiB of a.
std::vector<Layout> layouts() {
    // Must stay equal to the mount point in kV1Mount, or the limit files would lie where no mount
    // leads. The cgroup "/farm/job_7" then has its files in /sys/fs/cgroup/memory/farm/job_7. Rows
    // with a different mount point spell out their paths.
    const std::string v1 = "/sys/fs/cgroup/memory";
    // Tied to the mount point in kV2Mount in the same way.
    const std::string v2 = "/sys/fs/cgroup/unified";
    return {
        {"v1, a limit on the process's own cgroup",
         "5:devices:/\n4:memory:/farm/job_7\n0::/\n",
         std::string(kOtherMounts) + kV1Mount,
         {{v1 + "/farm/job_7/memory.limit_in_bytes", "104857600\n"},
          {v1 + "/farm/memory.limit_in_bytes", kV1Unlimited},
          {v1 + "/memory.limit_in_bytes", kV1Unlimited}},
         100 * kMiB},
        {"v1, the smaller limit of an ancestor",
         "4:memory:/farm/job_7/step_batch/task_0\n",
         kV1Mount,
         {{v1 + "/farm/job_7/step_batch/task_0/memory.limit_in_bytes", kV1Unlimited},
          {v1 + "/farm/job_7/step_batch/memory.limit_in_bytes", "209715200\n"},
          {v1 + "/farm/job_7/memory.limit_in_bytes", "41943040\n"},
          {v1 + "/farm/memory.limit_in_bytes", "83886080\n"}},
         40 * kMiB},
        {"v1, the hierarchical limit of ancestors out of sight",
         "4:memory:/slurm_n1/uid_0/job_7/step_batch/task_0\n",
         kV1Mount,
         {{v1 + "/slurm_n1/uid_0/job_7/step_batch/task_0/memory.limit_in_bytes", kV1Unlimited},
          {v1 + "/slurm_n1/uid_0/job_7/step_batch/task_0/memory.stat",
           "cache 0\nrss 4096\nhierarchical_memory_limit 62914560\n"
           "hierarchical_memsw_limit 9223372036854771712\n"},
          {v1 + "/memory.limit_in_bytes", kV1Unlimited}},
         60 * kMiB},
        {"v1, a controller list with the memory controller among others",
         "4:cpu,memory:/a\n",
         "36 32 0:33 / /sys/fs/cgroup/cm rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cm/a/memory.limit_in_bytes", "52428800\n"}},
         50 * kMiB},
        {"v1, the mount's root is the process's own cgroup (a container)",
         "4:memory:/docker/abc\n",
         "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         {{v1 + "/memory.limit_in_bytes", "73400320\n"}},
         70 * kMiB},
        {"v1, a cgroup outside the mount's root",
         "4:memory:/other\n",
         "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         {{v1 + "/memory.limit_in_bytes", "73400320\n"},
          {v1 + "/other/memory.limit_in_bytes", "1\n"}},
         kNoMemoryLimit},
        {"v1, a mount point with a space in it",
         "4:memory:/a\n",
         "36 32 0:33 / /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n",
         {{"/sys/fs/cgroup/mem ory/a/memory.limit_in_bytes", "31457280\n"}},
         30 * kMiB},
        {"v2, memory.max",
         "0::/user.slice/job.scope\n",
         std::string(kOtherMounts) + kV2Mount,
         {{v2 + "/user.slice/job.scope/memory.max", "94371840\n"},
          {v2 + "/user.slice/job.scope/memory.high", "max\n"},
          {v2 + "/user.slice/memory.max", "max\n"}},
         90 * kMiB},
        {"v2, memory.high below memory.max",
         "0::/job\n",
         kV2Mount,
         {{v2 + "/job/memory.max", "94371840\n"}, {v2 + "/job/memory.high", "62914560\n"}},
         60 * kMiB},
        {"v2, an ancestor's memory.max",
         "0::/a/b/c\n",
         kV2Mount,
         {{v2 + "/a/b/c/memory.max", "max\n"},
          {v2 + "/a/b/memory.max", "max\n"},
          {v2 + "/a/memory.max", "20971520\n"}},
         20 * kMiB},
        {"v2 in a cgroup namespace: the process's cgroup is the mount's root",
         "0::/\n",
         "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/memory.max", "115343360\n"}},
         110 * kMiB},
        {"hybrid: the smaller of v1 and v2",
         "4:memory:/a\n0::/b\n",
         std::string(kV1Mount) + kV2Mount,
         {{v1 + "/a/memory.limit_in_bytes", "83886080\n"}, {v2 + "/b/memory.max", "73400320\n"}},
         70 * kMiB},
        {"no limit anywhere",
         "4:memory:/a\n0::/b\n",
         std::string(kV1Mount) + kV2Mount,
         {{v1 + "/a/memory.limit_in_bytes", kV1Unlimited},
          {v1 + "/memory.limit_in_bytes", kV1Unlimited},
          {v2 + "/b/memory.max", "max\n"}},
         kNoMemoryLimit},
        {"a limit the size of the machine or more counts as none",
         "0::/b\n",
         kV2Mount,
         {{v2 + "/b/memory.max", std::to_string(kMachine) + "\n"}},
         kNoMemoryLimit},
        {"the limit files missing",
         "4:memory:/a\n0::/b\n",
         std::string(kV1Mount) + kV2Mount,
         {},
         kNoMemoryLimit},
        {"no memory hierarchy mounted",
         "4:memory:/a\n0::/b\n",
         kOtherMounts,
         {{v1 + "/a/memory.limit_in_bytes", "1048576\n"}},
         kNoMemoryLimit},
        {"no /proc/self/cgroup",
         "",
         std::string(kV1Mount) + kV2Mount,
         {{v1 + "/memory.limit_in_bytes", "1048576\n"}},
         kNoMemoryLimit},
        {"garbage in the files is no limit",
         "0::/a/b/c/d/e\n",
         kV2Mount,
         {{v2 + "/a/b/c/d/e/memory.max", "\n"},
          {v2 + "/a/b/c/d/memory.max", "-1\n"},
          {v2 + "/a/b/c/d/memory.high", "12 MiB\n"},
          {v2 + "/a/b/c/memory.max", "99999999999999999999999\n"},
          {v2 + "/a/b/memory.max", "0x1000\n"},
          {v2 + "/a/memory.max", "20971520\n"}},
         20 * kMiB},
        {"lines of mountinfo and memory.stat longer than any buffer are passed over",
         "4:memory:/a\n",
         "37 32 0:50 /" + repeated('r', 20000) + " /x rw - cgroup cgroup rw,memory\n" + kV1Mount,
         {{v1 + "/a/memory.limit_in_bytes", kV1Unlimited},
          {v1 + "/a/memory.stat",
           "a_key " + repeated('7', 20000) + "\nhierarchical_memory_limit 10485760\n"}},
         10 * kMiB},
        {"a truncated line of /proc/self/cgroup",
         "4:memory\n0:",
         std::string(kV1Mount) + kV2Mount,
         {{v1 + "/memory.limit_in_bytes", "1048576\n"}, {v2 + "/memory.max", "1048576\n"}},
         kNoMemoryLimit},
    };
}

TEST(CgroupLimitTest, FoundAsTheLayoutSays) {
    for (const Layout& layout : layouts()) {
        // Names the layout in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(layout.what);
        // A new directory for each layout, so that no limit file of an earlier row can be found by
        // a later one.
        ScratchDir root;
        // Made even when no cgroup file follows, because mountinfo is written here in any case.
        std::filesystem::create_directories(root.file("proc/self"));
        // Skipping the write gives the row "no /proc/self/cgroup" a file that is missing rather
        // than empty.
        if (!layout.cgroup.empty()) {
            builder::writeFile(root.file("proc/self/cgroup"), layout.cgroup);
        }
        builder::writeFile(root.file("proc/self/mountinfo"), layout.mountinfo);
        for (const auto& [path, text] : layout.files) {
            // Joined as strings on purpose: the operator / of std::filesystem::path drops its left
            // side when the right side is absolute, so "/sys/fs/cgroup/..." would name the real
            // cgroup tree instead of the one under the scratch directory.
            const std::filesystem::path file = root.path() + path;
            // Several files of a row can share a directory; create_directories does not treat an
            // existing one as an error.
            std::filesystem::create_directories(file.parent_path());
            builder::writeFile(file.string(), text);
        }
        // An expectation rather than an assertion, so that a layout that fails does not keep the
        // remaining ones from being checked.
        EXPECT_EQ(detail::cgroupMemoryLimit(root.path().c_str(), kMachine), layout.limit);
    }
}

}  // namespace

}  // namespace qrv::testing
