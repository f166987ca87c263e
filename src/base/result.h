// result: how a failure travels up to the program: a Problem (the exact message users see
// and the exit status it ends the program with) inside a Result<T> or a Status. Nothing
// below the program layer prints a problem or ends the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// Exit statuses the program ends with.
inline constexpr int RunFailure = 1;      // a condition of the run: file, scenario, picture, table
inline constexpr int CommandFailure = 2;  // a wrong command line

struct Problem {
  std::string message;  // UTF-8, as printed
  int status = RunFailure;
  int fileError = 0;  // errno of the file service that failed, 0 for any other problem
};

// A failed file service: "Operation : name. Dos Error Code N (system text for errno N)".
Problem FileProblem(std::string_view operation, std::string_view name, int errnoValue);

// A value, or the problem that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : content_(std::move(value)) {}            // NOLINT: a value converts implicitly
  Result(Problem problem) : content_(std::move(problem)) {}  // NOLINT: so does a problem

  bool ok() const { return content_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(content_); }
  const T& value() const& { return std::get<0>(content_); }
  T&& value() && { return std::get<0>(std::move(content_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Problem& problem() const { return std::get<1>(content_); }

 private:
  std::variant<T, Problem> content_;
};

// Success, or a problem.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Problem problem) : problem_(std::move(problem)) {}  // NOLINT: a problem converts

  bool ok() const { return !problem_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Problem& problem() const { return *problem_; }

 private:
  std::optional<Problem> problem_;
};

}  // namespace base
