// Writing into a full file system, made with a file size limit in a child
// process (SIGXFSZ ignored, so writes past the limit fail with EFBIG).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "sdk/utility/utility_result_codes.h"
#include "tests/sdk/utility/recording_helpers.h"

namespace {

using namespace rectest;

constexpr size_t kPayload = 84;  // 100 data bytes, 116-byte records
constexpr uint32_t kRecord = 116;
constexpr uint64_t kFrameMs[] = {0, 40, 80, 120, 160};

// Runs init, one record per frame and uninit under the limit; returns
// every result code in order.
std::vector<uint32_t> run_limited(const std::string& path, rlim_t limit) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    std::vector<uint32_t> codes;
    local_record_r rec;
    if (!rec.create()) _exit(3);
    codes.push_back(rec.init(make_param(path)));
    for (size_t i = 0; i < std::size(kFrameMs); ++i) {
      frame_t f(i == 0 ? 1 : 0, T0 + kFrameMs[i], kPayload);
      uint32_t secs = 0;
      codes.push_back(rec.record(&f.rec, &secs));
    }
    codes.push_back(rec.uninit());
    rec.release();
    const size_t n = codes.size() * sizeof(uint32_t);
    _exit(write(fds[1], codes.data(), n) == static_cast<ssize_t>(n) ? 0 : 4);
  }
  close(fds[1]);
  std::vector<uint32_t> codes;
  uint32_t c;
  while (read(fds[0], &c, sizeof(c)) == static_cast<ssize_t>(sizeof(c))) codes.push_back(c);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return codes;
}

struct full_case {
  const char* name;
  rlim_t limit;
  std::vector<uint32_t> codes;
  size_t records;      // complete records the finished file keeps
  uint64_t end_ms;     // the last of them
};

void PrintTo(const full_case& c, std::ostream* os) { *os << c.name; }

class WriterFullDisk : public ::testing::TestWithParam<full_case> {};

TEST_P(WriterFullDisk, FailureIsReportedAndTheFileStaysReadable) {
  const full_case& c = GetParam();
  const std::string path = test_file("full.qvv");
  std::vector<uint32_t> codes = run_limited(path, c.limit);
  EXPECT_EQ(codes, c.codes);
  if (c.codes.front() != 0) return;

  qvtest::bytes_t file = qvtest::read_file_bytes(path);
  EXPECT_LE(file.size(), c.limit);
  qvtest::qvv_v3_parsed p;
  std::string why;
  ASSERT_TRUE(qvtest::parse_qvv_v3(file, &p, &why)) << why;
  ASSERT_EQ(p.records.size(), c.records);
  EXPECT_EQ(p.records.back().time, c.end_ms);
  EXPECT_EQ(p.start_time, T0);
  EXPECT_EQ(p.end_time, T0 + c.end_ms);
  EXPECT_EQ(p.index, (std::vector<uint32_t>{0}));
}

constexpr uint32_t W = LOCAL_ERR_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Limits, WriterFullDisk,
    ::testing::Values(
        // The fourth record is cut half-way: the file is cut back to the
        // third and finished there.
        full_case{"mid_record", 224 + 3 * kRecord + 50, {0, 0, 0, 0, W, W, W}, 3, 80},
        // Full right behind the third record: not even the index length
        // word fits, so the third record gives way to it.
        full_case{"at_record_end", 224 + 3 * kRecord, {0, 0, 0, 0, W, W, W}, 2, 40},
        // Not even the header fits: no recording.
        full_case{"no_header",
                  100,
                  {LOCAL_ERR_CREATE, LOCAL_ERR_OPEN, LOCAL_ERR_OPEN, LOCAL_ERR_OPEN,
                   LOCAL_ERR_OPEN, LOCAL_ERR_OPEN, LOCAL_ERR_STATE},
                  0,
                  0}),
    [](const ::testing::TestParamInfo<full_case>& i) { return std::string(i.param.name); });

}  // namespace
