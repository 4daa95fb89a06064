#pragma once
#include <stdexcept>
#include <string>

namespace zds {

// A refused operation. The text is the message the user sees, exactly as the system words it
// (German for the platform's file, conversion and data errors, English for the program's own).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace zds
