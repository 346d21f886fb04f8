#include "activity/acting_as.h"

#include <utility>

namespace tovik::activity {

namespace {

thread_local ActingAs* current_actor = nullptr;

}  // namespace

ActingAs::ActingAs(std::string actor, std::string source)
    : actor_(std::move(actor)), source_(std::move(source)), outer_(current_actor) {
  current_actor = this;
}

ActingAs::~ActingAs() { current_actor = outer_; }

ActingAs* ActingAs::Current() { return current_actor; }

}  // namespace tovik::activity
