// The notes of a sweep's runs, said once where every run says the same: a
// sweep of 512 runs over a board whose absent function nobody reads would
// otherwise print 512 lines that differ only in the run's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace smmsim {

// A stream for the runs' standard error, which they write in run order. Every
// line that is a run's note, "note: RUN: TEXT" with NameOf(Index) for RUN, is
// held; every other line (a run that stopped, a worker that died) goes to Err
// as it comes. Finish() then prints each note that all Runs made alike once,
// with the count, and the others as they were, in the runs' order. What is
// held is a run's number and its note's text, each text once: nothing for a
// run that notes nothing, however many runs there are. Runs 0: every line
// goes to Err as it comes.
class SweepNotes : private std::streambuf, public std::ostream {
 public:
  SweepNotes(size_t Runs, std::function<std::string(size_t Index)> NameOf, std::ostream& Err);
  void Finish();

 private:
  int overflow(int Char) override;
  std::streamsize xsputn(const char* Text, std::streamsize Size) override;
  void Line(const std::string& Text);

  size_t Runs;
  std::function<std::string(size_t Index)> NameOf;
  std::ostream& Err;
  std::string Pending;
  size_t Current = 0;  // the run the last note came from; later notes come from it or after
  std::map<std::string, size_t> TextIds;
  std::vector<std::string> Texts;
  struct Held {
    size_t Run;
    size_t Text;  // in Texts
  };
  std::vector<Held> Notes;
};

}  // namespace smmsim
