// Outputs of outside programs (encoded clips, tones) made once and kept in
// a folder for later starts, and the running of those programs: always
// from an argument list, never through a shell.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/harness/temp_folders.h"

namespace qvsim {

// Where outputs are kept (made when missing); empty, the default: none
// are kept. Setting a folder also removes the scratch folders in it whose
// owning process has ended (one killed mid-encode leaves its own behind);
// those of running processes stay.
void keep_clips_in(const std::string& folder);
// The simulated peers' clip folder: $QV_CLIP_CACHE, else "clips" in the
// build folder (beside the program's own bin folder).
std::string default_clip_folder();
// The encoder program, "ffmpeg" (looked up in PATH) by default; tests put
// a stand-in there.
void use_encoder(const std::string& program);
std::string encoder_program();
// How many times this process has started a program for a kept output.
int encoder_runs();

// What names a program's outputs apart from another build of it: its
// resolved path, size and modification time (a package upgrade changes
// them), told without starting it; empty when it cannot be found.
std::string program_identity(const std::string& program);

// One output: `program` run as `program before... OUTPUT after...`.
struct kept_output_spec {
  std::string stem;  // the start of the kept file's name
  std::string program;
  std::vector<std::string> before, after;
  // Whether a made or read-back output is whole (a kept file also carries
  // its own length and checksum).
  std::function<bool(const std::vector<uint8_t>&)> whole;
};
// The kept file's name: the stem, then a hash of every argument and the
// program's identity, so that a change to any of them makes it anew.
std::string kept_output_name(const kept_output_spec& spec, const std::string& identity);
// The output, read back from the kept folder when a whole copy is there,
// else made in a scratch folder and kept under its final name only once
// whole. Empty on failure, with the reason in *error.
std::vector<uint8_t> make_kept_output(const kept_output_spec& spec, std::string* error);

// A scratch folder removed with the object: in the system's temporary
// folder (held by this process, see platform/harness/temp_folders.h), or in
// `parent`, named after this process and its start so that a later start
// can tell whether its owner still runs.
class scratch_dir_t {
 public:
  scratch_dir_t();
  explicit scratch_dir_t(const std::string& parent);
  ~scratch_dir_t();
  scratch_dir_t(const scratch_dir_t&) = delete;
  scratch_dir_t& operator=(const scratch_dir_t&) = delete;
  bool ok() const { return !dir_.path.empty(); }
  std::string file(const char* name) const;

 private:
  // Unlocked when in `parent`.
  platform_test::HeldTempFolder dir_;
};
// The name a scratch folder in a kept folder starts with, for the process
// `pid` started at `start_ticks` (its start since boot, in clock ticks).
std::string scratch_prefix(pid_t pid, unsigned long long start_ticks);
// The start of process `pid` in clock ticks since boot; 0 when it is gone.
unsigned long long process_start_ticks(pid_t pid);

std::vector<uint8_t> read_file_bytes(const std::string& path);
bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs `argv` (argv[0] looked up in PATH) with standard input from
// /dev/null; its messages go to the file `log`, and to *error when it
// fails.
bool run_program(const std::vector<std::string>& argv, const std::string& log, std::string* error);
// run_program of "ffmpeg -nostdin -hide_banner -loglevel error -y ARGS".
bool run_ffmpeg(const std::vector<std::string>& args, const std::string& log, std::string* error);

}  // namespace qvsim
