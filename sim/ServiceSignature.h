// What each firmware service looks like to the driver, drawn from its row of
// sim/Services.def and the published type of the pointer that row names: the
// table that holds it, its arguments and their widths.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "platform/Uefi.h"
#include "sim/Service.h"

namespace smmsim {

// A service's row: its table and the published type of its pointer.
template <Service Which>
struct ServiceRow;

#define SERVICE(Id, Name, Owner, Field, Tail)               \
  template <>                                               \
  struct ServiceRow<Service::Id> {                          \
    using Table = Owner;                                    \
    using Pointer = decltype(std::declval<Owner&>().Field); \
    using VariablePart = Tail;                              \
  };
#include "sim/Services.def"

template <Service Which>
using ServicePointer = typename ServiceRow<Which>::Pointer;

// The most arguments a service is called with, its known variable part
// included.
constexpr size_t MAX_SERVICE_ARGUMENTS = 6;

struct ServiceShape {
  unsigned fixed;  // the arguments every call passes
  unsigned count;  // with the variable part whose layout is known
  // Each argument's width in bits, by its published type: under the Microsoft
  // x64 convention a narrower argument's register or stack slot holds garbage
  // above it.
  unsigned bits[MAX_SERVICE_ARGUMENTS];
  bool variadic;
};

namespace service_detail {

template <typename... Arguments>
struct List {};

template <typename Pointer>
struct Parameters;
template <typename... Arguments>
struct Parameters<EFI_STATUS(EFIAPI*)(Arguments...)> {
  using Fixed = List<Arguments...>;
  static constexpr bool variadic = false;
};
template <typename... Arguments>
struct Parameters<EFI_STATUS(EFIAPI*)(Arguments..., ...)> {
  using Fixed = List<Arguments...>;
  static constexpr bool variadic = true;
};

template <typename Tail>
struct TailOf;
template <typename... Arguments>
struct TailOf<void(Arguments...)> {
  using Known = List<Arguments...>;
};

template <typename Fixed, typename Known, bool Variadic>
struct Shape;
template <typename... Fixed, typename... Known, bool Variadic>
struct Shape<List<Fixed...>, List<Known...>, Variadic> {
  static_assert(sizeof...(Fixed) + sizeof...(Known) <= MAX_SERVICE_ARGUMENTS);
  static_assert(Variadic || sizeof...(Known) == 0, "only a variadic service has a variable part");
  static constexpr ServiceShape value = {
      sizeof...(Fixed),
      sizeof...(Fixed) + sizeof...(Known),
      {static_cast<unsigned>(sizeof(Fixed) * 8)..., static_cast<unsigned>(sizeof(Known) * 8)...},
      Variadic};
};

template <Service Which>
constexpr ServiceShape ShapeOf() {
  using Row = ServiceRow<Which>;
  using Signature = Parameters<typename Row::Pointer>;
  return Shape<typename Signature::Fixed, typename TailOf<typename Row::VariablePart>::Known,
               Signature::variadic>::value;
}

}  // namespace service_detail

// By Service.
inline constexpr ServiceShape SERVICE_SHAPES[] = {
#define SERVICE(Id, Name, Table, Field, Tail) service_detail::ShapeOf<Service::Id>(),
#include "sim/Services.def"
};
static_assert(std::size(SERVICE_SHAPES) == SERVICE_COUNT);

constexpr const ServiceShape& ShapeOf(Service Which) {
  return SERVICE_SHAPES[static_cast<size_t>(Which)];
}

}  // namespace smmsim
