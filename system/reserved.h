// Storage set aside at start for the program's big tables, in pages apart from its other
// variables. Each page costs memory only once something is written to it, as in the
// program's zeroed variables, but there a small variable between two tables would sit on
// a page of a table and make it resident: the small ones, used all the time, stay
// together on a few pages when the tables are here instead.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace sys {

// `bytes` of zeroed storage from the start of a page, followed by a page that faults
// when touched, so that a run past a table's end stops there (or at its last page's
// end). Never given back. With no address space left the process ends at once, naming
// what it could not have, as a program too big to load would not start.
void* ReservePages(size_t bytes);

// A table of `count` Ts in zeroed pages, whose first state is its zero bytes (what a
// variable of it without an initialiser would hold in the program's zeroed storage):
// nothing is written to it, so none of its pages is resident until used.
template <typename T>
T* ReserveZeroed(size_t count) {
  // Objects such a type has come into being in storage like this, with the bytes there.
  static_assert(std::is_aggregate_v<T> || std::is_trivially_default_constructible_v<T>);
  return static_cast<T*>(ReservePages(sizeof(T) * count));
}

// One T there, constructed with `arguments`: only what its constructor writes (and its
// members' initialisers) becomes resident, so a T keeps its small members before its
// big arrays, which the constructor leaves as they are (zero).
template <typename T, typename... Arguments>
T& ReserveObject(Arguments&&... arguments) {
  void* storage = ReservePages(sizeof(T));
  // Default-initialised, not value-initialised: that would write every byte.
  if constexpr (sizeof...(Arguments) == 0) return *new (storage) T;
  else return *new (storage) T(std::forward<Arguments>(arguments)...);
}

}  // namespace sys
