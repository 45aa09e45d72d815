// The notes of a sweep's runs, said once where every run says the same: a
// sweep of 512 runs over a board whose absent function nobody reads would
// otherwise print 512 lines that differ only in the run's name.
#pragma once

#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace smmsim {

// A stream for the runs' standard error. Every line that is a run's note,
// "note: RUN: TEXT" for one of Names, is held; every other line (a run that
// stopped, a worker that died) goes to Err as it comes. Finish() then prints
// each note that every run made alike once, with the count, and the others
// as they were, in the runs' order.
class SweepNotes : private std::streambuf, public std::ostream {
 public:
  SweepNotes(const std::vector<std::string>& Names, std::ostream& Err);
  void Finish();

 private:
  int overflow(int Char) override;
  std::streamsize xsputn(const char* Text, std::streamsize Size) override;
  void Line(const std::string& Text);

  std::map<std::string, size_t> RunOf;  // name -> run index
  size_t Runs;
  std::ostream& Err;
  std::string Pending;
  struct Held {
    size_t Run;
    std::string Text;  // the note without its run's name
    std::string Line;  // as the run printed it
  };
  std::vector<Held> Notes;
};

}  // namespace smmsim
