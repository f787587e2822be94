// The runtime's exceptions: a class name, a message and where they were
// raised, reported by the halt when nothing catches them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  // `raisedIn`: the address of the routine that raises it, 0 if unknown.
  explicit Exception(std::string message, std::uintptr_t raisedIn = 0)
      : message_(std::move(message)), raisedIn_(raisedIn) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  std::uintptr_t RaisedIn() const { return raisedIn_; }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
  std::uintptr_t raisedIn_;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EConvertError"; }
};

}  // namespace rtl
