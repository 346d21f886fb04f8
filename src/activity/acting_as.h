#pragma once

// Who a request acts for, on the thread that serves it: the server sets it
// around a handler, and every entry added to an activity log on that thread
// meanwhile carries the actor and the client's address.

#include <string>

namespace tovik::activity {

class ActingAs {
 public:
  ActingAs(std::string actor, std::string source);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  const std::string& actor() const { return actor_; }
  const std::string& source() const { return source_; }
  // Whether an entry was added on this thread since this one was set.
  bool Recorded() const { return recorded_; }
  void MarkRecorded() { recorded_ = true; }

  // The innermost one of this thread, or nullptr.
  static ActingAs* Current();

 private:
  std::string actor_;
  std::string source_;
  bool recorded_ = false;
  ActingAs* outer_;
};

}  // namespace tovik::activity
