// Template machinery behind command<Body>(...): reads the body's parameter
// list, decodes its arguments on either road with that road's texts, runs
// the body so that nothing it throws escapes, and writes its result.
// Included by the area files that build command rows.
#pragma once

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/dispatch/commands.h"
#include "app/payload/results.h"
#include "core/json/codec.h"

namespace orvel {

namespace glue {

template <class T>
struct Returned {
  using Value = T;
};
// Result<int> and int both give Value = int, so the two kinds of body share one reply path. Only
// the outer Result is peeled.
template <class T>
struct Returned<Result<T>> {
  using Value = T;
};

template <class F>
struct BodyInfo;

// Counts the context parameters at the front: 0, 1 or 2. The two padding voids keep elements 0 and
// 1 valid for a body with no parameters. (AppHandle&, AppState&, int64_t) gives 2; (AppState&,
// AppHandle&) gives 1, which leaves AppHandle& among the arguments for context_first to reject.
template <class... P>
consteval std::size_t leading_context() {
  using Params = std::tuple<P..., void, void>;
  std::size_t n = 0;
  if constexpr (std::is_same_v<std::tuple_element_t<0, Params>, AppHandle&>) {
    ++n;
    if constexpr (std::is_same_v<std::tuple_element_t<1, Params>, AppState&>) ++n;
  } else if constexpr (std::is_same_v<std::tuple_element_t<0, Params>, AppState&>) {
    ++n;
  }
  return n;
}

template <class R, class... P>
struct BodyInfo<R (*)(P...)> {
  using Params = std::tuple<P...>;
  static constexpr std::size_t kFirstArg = leading_context<P...>();
  static constexpr bool kApp =
      kFirstArg > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<P..., void>>, AppHandle&>;
  // With one context parameter, a lone AppHandle& compares 1 == 2 and gives false, while a lone
  // AppState& compares 1 == 1 and gives true.
  static constexpr bool kState = kFirstArg == (kApp ? 2 : 1);
  static constexpr std::size_t kArgCount = sizeof...(P) - kFirstArg;

  // References and const are stripped because decoded arguments are stored by value: a `const
  // std::string&` parameter is held as std::string.
  template <std::size_t I>
  using Arg = std::remove_cvref_t<std::tuple_element_t<kFirstArg + I, Params>>;

  using Value = typename Returned<R>::Value;
};

// Looser than the test in leading_context: a const or by-value context parameter matches here too,
// so it is rejected instead of being decoded from JSON.
template <class T>
constexpr bool is_context = std::is_same_v<std::remove_cvref_t<T>, AppHandle> ||
                            std::is_same_v<std::remove_cvref_t<T>, AppState>;

// The page's route: a key missing from the payload is refused unless the
// kind is optional; a bytes payload has no keys at all.
template <class T>
Result<T> read_local(const Invocation& call, std::string_view key) {
  const std::string_view command = call.command;
  // Comes before the optional check, so even an optional argument is refused on a bytes payload.
  if (!call.payload) {
    std::string reason = "command ";
    reason += command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return fail(local_arg_error(command, key, reason));
  }
  // A key present with null is found, not missing, so from_value decides: a required string then
  // fails with "invalid type: null".
  const json::Value* value = call.payload->find(key);
  if (!value) {
    if constexpr (json::kIsOptional<T>) {
      return T{};
    } else {
      std::string reason = "command ";
      reason += command;
      reason += " missing required key ";
      reason += key;
      return fail(local_arg_error(command, key, reason));
    }
  }
  Result<T> r = json::from_value<T>(*value);
  if (!r) return fail(local_arg_error(command, key, r.error()));
  return r;
}

// The office route: a key missing from the arguments reads as null.
template <class T>
Result<T> read_remote(const json::Value& args, std::string_view key) {
  static const json::Value kNull;
  const json::Value* value = args.find(key);
  Result<T> r = json::from_value<T>(value ? *value : kNull);
  if (!r) return fail(remote_arg_error(key, r.error()));
  return r;
}

// Decodes every argument in row order into `values`; stops at the first
// failure and leaves its text in `error`.
template <class Info, class Read, std::size_t... I>
bool decode([[maybe_unused]] const CommandRow& row, [[maybe_unused]] auto& values,
            [[maybe_unused]] std::string& error, [[maybe_unused]] Read read,
            std::index_sequence<I...>) {
  // The && fold runs left to right and short-circuits, so with `projectId` and `actId` both bad,
  // only `projectId` is reported. With no arguments it is simply true and `read` is not called.
  return ([&] {
    auto r = read.template operator()<typename Info::template Arg<I>>(row.keys[I]);
    if (!r) {
      error = std::move(r).error();
      return false;
    }
    // Assigning into place means each argument type must be default constructible, as the callers
    // build the tuple first.
    std::get<I>(values) = std::move(*r);
    return true;
  }() && ...);
}

template <class Info, class Seq>
struct ArgTupleOf;
template <class Info, std::size_t... I>
struct ArgTupleOf<Info, std::index_sequence<I...>> {
  using type = std::tuple<typename Info::template Arg<I>...>;
};
template <class Info>
using ArgTuple = typename ArgTupleOf<Info, std::make_index_sequence<Info::kArgCount>>::type;

// Calls the body with its context and arguments. Whatever it throws becomes
// an error text; a lock it held while unwinding is poisoned on the way.
template <auto Body>
auto run_body(std::string_view command, AppHandle* app, AppState* state, auto&& args)
    -> Result<typename BodyInfo<decltype(Body)>::Value> {
  using Info = BodyInfo<decltype(Body)>;
  using R = Result<typename Info::Value>;
  try {
    // The argument tuple is spent here: its elements are moved into the body, so callers must not
    // use `values` afterwards. app and state are dereferenced unchecked; both entries have already
    // refused null for a body that takes them.
    return std::apply(
        [&](auto&&... a) -> R {
          auto call = [&]() -> decltype(auto) {
            if constexpr (Info::kApp && Info::kState) {
              return Body(*app, *state, std::move(a)...);
            } else if constexpr (Info::kApp) {
              return Body(*app, std::move(a)...);
            } else if constexpr (Info::kState) {
              return Body(*state, std::move(a)...);
            } else {
              return Body(std::move(a)...);
            }
          };
          using Raw = std::invoke_result_t<decltype(call)>;
          // Three return shapes become one R: a Result passes through with its own error, void
          // becomes an empty success, and a bare value such as a vector is wrapped as a success.
          if constexpr (std::is_same_v<Raw, R>) {
            return call();
          } else if constexpr (std::is_void_v<Raw>) {
            call();
            return R();
          } else {
            return R(call());
          }
        },
        std::move(args));
  } catch (const std::exception& e) {
    return fail(body_failed(command, e.what()));
  } catch (...) {
    return fail(body_failed(command, "unknown exception"));
  }
}

// Success becomes JSON text, so the string ran is sent with its quotes; an error stays plain text.
template <class V>
Result<std::string> local_reply(Result<V>&& r) {
  if (!r) return fail(std::move(r).error());
  if constexpr (std::is_void_v<V>) {
    return std::string("null");
  } else {
    return payload::reply_text(*r);
  }
}

// Each path answers through call.respond and then ends, so one answer is sent. Context is checked
// before decoding: a missing state is reported even when the arguments are bad as well.
template <auto Body>
void local_sync(const CommandRow& row, Invocation& call) {
  using Info = BodyInfo<decltype(Body)>;
  if constexpr (Info::kState) {
    if (!call.state) {
      call.respond(fail(state_not_managed(row.name)));
      return;
    }
  }
  if constexpr (Info::kApp) {
    if (!call.app) {
      call.respond(fail(app_not_managed(row.name)));
      return;
    }
  }
  ArgTuple<Info> values;
  std::string error;
  auto read = [&]<class T>(std::string_view key) { return read_local<T>(call, key); };
  if (!decode<Info>(row, values, error, read, std::make_index_sequence<Info::kArgCount>{})) {
    call.respond(fail(std::move(error)));
    return;
  }
  call.respond(local_reply(run_body<Body>(row.name, call.app, call.state, std::move(values))));
}

template <auto Body>
void local_entry(const CommandRow& row, Invocation& call) {
  // The task may run after the caller's Invocation is gone, so the call is moved into it. The row
  // is held by reference, hence tables need static storage; app and state must outlive the task
  // too.
  if (row.timing == kAsync) {
    run_task([&row, moved = std::move(call)]() mutable { local_sync<Body>(row, moved); });
  } else {
    local_sync<Body>(row, call);
  }
}

// Returns its answer directly and does not read row.timing, so an office command marked kAsync
// still runs on the calling thread.
template <auto Body>
CommandResult remote_entry(const CommandRow& row, const RouteContext& ctx,
                           const json::Value& args) {
  using Info = BodyInfo<decltype(Body)>;
  if constexpr (Info::kState) {
    if (!ctx.state) return fail(state_not_managed(row.name));
  }
  if constexpr (Info::kApp) {
    if (!ctx.app) return fail(app_not_managed(row.name));
  }
  ArgTuple<Info> values;
  std::string error;
  auto read = [&]<class T>(std::string_view key) { return read_remote<T>(args, key); };
  if (!decode<Info>(row, values, error, read, std::make_index_sequence<Info::kArgCount>{})) {
    return fail(std::move(error));
  }
  auto r = run_body<Body>(row.name, ctx.app, ctx.state, std::move(values));
  if (!r) return fail(std::move(r).error());
  if constexpr (std::is_void_v<typename Info::Value>) {
    return json::Value();
  } else {
    return payload::reply_value(*r);
  }
}

template <class Info, std::size_t... I>
consteval bool context_first(std::index_sequence<I...>) {
  return (!is_context<typename Info::template Arg<I>> && ...);
}

}  // namespace glue

// One row of a command table; see the top of commands.h.
template <auto Body, class... Keys>
consteval CommandRow command(std::string_view name, Route route, Timing timing, Effect effect,
                             Keys... keys) {
  using Info = glue::BodyInfo<decltype(Body)>;
  static_assert(sizeof...(Keys) == Info::kArgCount, "one key for each JSON argument of the body");
  static_assert(sizeof...(Keys) <= kMaxCommandArgs);
  static_assert(glue::context_first<Info>(std::make_index_sequence<Info::kArgCount>{}),
                "AppHandle& and AppState& come first, in that order");
  CommandRow row;
  row.name = name;
  // The comma fold goes left to right, so keys[n] names argument n of the body; decode relies on
  // that pairing.
  std::size_t i = 0;
  ((row.keys[i++] = std::string_view(keys)), ...);
  row.key_count = sizeof...(Keys);
  row.route = route;
  row.timing = timing;
  row.effect = effect;
  row.local = &glue::local_entry<Body>;
  // The null pointer is what route_remote_command tests to refuse a local-only command.
  row.remote = route == kOffice ? &glue::remote_entry<Body> : nullptr;
  return row;
}

}  // namespace orvel
