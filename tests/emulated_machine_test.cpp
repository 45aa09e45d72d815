// The emulated processor on its own, before any board: the image's own
// compiler-support routines run as the binary has them, and every way a run
// can go wrong ends in a fault that names the address, never a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/emulated/Machine.h"

namespace smmsim::emulated {
namespace {

class NoDevices : public Devices {
 public:
  uint32_t PortRead(unsigned, uint16_t) override { return 0xFFFFFFFF; }
  void PortWrite(unsigned, uint16_t, uint32_t) override {}
  uint32_t MmioRead(unsigned, uint64_t) override { return 0xFFFFFFFF; }
  void MmioWrite(unsigned, uint64_t, uint32_t) override {}
  CpuidResult Cpuid(uint32_t, uint32_t) override { return {}; }
  uint64_t Trap(unsigned, const TrapArguments&) override { return 0; }
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    machine_ = Machine::Create(SMM_DEFAULT_IMAGE, Error);
    ASSERT_NE(machine_, nullptr) << Error;
    machine_->Reset(devices_);
  }

  uint64_t Function(const char* Name) {
    std::optional<uint64_t> Address = machine_->Symbol(Name);
    EXPECT_TRUE(Address.has_value()) << Name << " is not in the image's link map";
    return Address.value_or(0);
  }

  // Guest bytes at Address, filled from Bytes.
  uint64_t Place(const std::vector<uint8_t>& Bytes) {
    const uint64_t Address = machine_->Allocate(Bytes.size());
    EXPECT_TRUE(machine_->Write(Address, Bytes.data(), Bytes.size()));
    return Address;
  }

  std::vector<uint8_t> Fetch(uint64_t Address, size_t Size) {
    std::vector<uint8_t> Bytes(Size);
    EXPECT_TRUE(machine_->Read(Address, Bytes.data(), Size));
    return Bytes;
  }

  NoDevices devices_;
  std::unique_ptr<Machine> machine_;
};

std::vector<uint8_t> Counting(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) {
    Bytes[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  return Bytes;
}

// Sizes around the eight-byte step of the string instructions, at aligned
// and unaligned starts.
const size_t Sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4921};
const size_t Offsets[] = {0, 1, 3, 8};

TEST_F(MachineTest, ImageMemsetFillsExactlyTheRange) {
  const uint64_t Memset = Function("memset");
  for (size_t Size : Sizes) {
    for (size_t Offset : Offsets) {
      std::vector<uint8_t> Expected = Counting(Size + 32);
      const uint64_t Buffer = Place(Expected);
      std::memset(Expected.data() + Offset, 0xC5, Size);
      CallResult Result = machine_->Call(Memset, {Buffer + Offset, 0x1C5, Size});
      ASSERT_TRUE(Result.rax);
      EXPECT_EQ(*Result.rax, Buffer + Offset) << "memset returns its destination";
      EXPECT_EQ(Fetch(Buffer, Expected.size()), Expected)
          << "size " << Size << " offset " << Offset;
    }
  }
}

TEST_F(MachineTest, ImageMemmoveCopiesOverlappingRangesBothWays) {
  const uint64_t Memmove = Function("memmove");
  const uint64_t Memcpy = Function("memcpy");
  const long Shifts[] = {-9, -8, -1, 1, 3, 8, 17};
  for (size_t Size : Sizes) {
    for (long Shift : Shifts) {
      std::vector<uint8_t> Expected = Counting(Size + 64);
      const uint64_t Buffer = Place(Expected);
      const size_t Source = 24;
      const size_t Destination = Source + Shift;
      std::memmove(Expected.data() + Destination, Expected.data() + Source, Size);
      CallResult Result = machine_->Call(Memmove, {Buffer + Destination, Buffer + Source, Size});
      ASSERT_TRUE(Result.rax);
      EXPECT_EQ(Fetch(Buffer, Expected.size()), Expected) << "size " << Size << " shift " << Shift;
    }
    std::vector<uint8_t> Expected = Counting(2 * Size + 16);
    const uint64_t Buffer = Place(Expected);
    std::memcpy(Expected.data() + Size + 8, Expected.data() + 3, Size);
    ASSERT_TRUE(machine_->Call(Memcpy, {Buffer + Size + 8, Buffer + 3, Size}).rax);
    EXPECT_EQ(Fetch(Buffer, Expected.size()), Expected) << "memcpy size " << Size;
  }
}

TEST_F(MachineTest, ImageMemcmpOrdersByFirstDifferingByteUnsigned) {
  const uint64_t Memcmp = Function("memcmp");
  struct Case {
    std::vector<uint8_t> left, right;
    size_t count;
    int sign;
  };
  const Case Cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 4}, 3, -1},
      {{1, 2, 4}, {1, 2, 3}, 3, 1},
      {{1, 2, 3}, {1, 2, 4}, 2, 0},
      {{0x80}, {0x7F}, 1, 1},  // bytes compare as unsigned
      {{5}, {9}, 0, 0},
  };
  for (const Case& Each : Cases) {
    const uint64_t Left = Place(Each.left);
    const uint64_t Right = Place(Each.right);
    CallResult Result = machine_->Call(Memcmp, {Left, Right, Each.count});
    ASSERT_TRUE(Result.rax);
    const int Value = static_cast<int>(static_cast<uint32_t>(*Result.rax));
    EXPECT_EQ((Value > 0) - (Value < 0), Each.sign);
  }
}

// mov rax, Address; mov byte [rax], 1; ret
std::vector<uint8_t> StoreByteTo(uint64_t Address) {
  std::vector<uint8_t> Code = {0x48, 0xB8};
  for (int Byte = 0; Byte < 8; ++Byte) Code.push_back(static_cast<uint8_t>(Address >> (8 * Byte)));
  Code.insert(Code.end(), {0xC6, 0x00, 0x01, 0xC3});
  return Code;
}

TEST_F(MachineTest, FaultsEndTheRunWithWhatHappenedAndWhere) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    Fault::Kind kind;
    uint64_t address;         // for memory faults
    bool protection = false;  // mapped, but not for that access
  };
  const Case Cases[] = {
      // mov rax, [0x20000000]
      {"load from an unmapped address",
       {0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x20, 0xC3},
       Fault::Kind::Read,
       0x20000000},
      {"store to the guard page", StoreByteTo(GUARD_PAGE + 8), Fault::Kind::Write, GUARD_PAGE + 8},
      // xor eax, eax; call rax
      {"call through a null pointer", {0x31, 0xC0, 0xFF, 0xD0, 0xC3}, Fault::Kind::Fetch, 0},
      {"store into the image's code",
       StoreByteTo(IMAGE_BASE + 0x1000),  // the image's code
       Fault::Kind::Write, IMAGE_BASE + 0x1000, true},
      {"invalid instruction", {0x0F, 0x0B}, Fault::Kind::InvalidInstruction, 0},  // ud2
      {"loop without end", {0xEB, 0xFE}, Fault::Kind::Budget, 0},                 // jmp $
  };
  for (const Case& Each : Cases) {
    const uint64_t Code = Place(Each.code);
    CallResult Result = machine_->Call(Code, {});
    EXPECT_FALSE(Result.rax) << Each.name;
    ASSERT_TRUE(Result.fault) << Each.name;
    EXPECT_EQ(Result.fault->kind, Each.kind) << Each.name;
    if (Each.kind == Fault::Kind::Read || Each.kind == Fault::Kind::Write ||
        Each.kind == Fault::Kind::Fetch) {
      EXPECT_EQ(Result.fault->address, Each.address) << Each.name;
      EXPECT_EQ(Result.fault->protection, Each.protection) << Each.name;
    }
  }
  // The machine is still usable after each of them.
  const uint64_t Buffer = Place(Counting(16));
  EXPECT_TRUE(machine_->Call(Function("memset"), {Buffer, 0, 16}).rax);
}

// A call to a trap address reaches Devices::Trap with the Microsoft x64
// arguments (four in registers, the rest above the shadow space), its result
// comes back in RAX, and an exception from the board's side leaves Call
// instead of crossing the emulator.
class RecordingDevices : public NoDevices {
 public:
  uint64_t Trap(unsigned Slot, const TrapArguments& Arguments) override {
    if (throw_) {
      throw std::runtime_error("board failure");
    }
    slot_ = Slot;
    for (size_t Index = 0; Index < 6; ++Index) {
      arguments_[Index] = Arguments[Index];
    }
    return 0x8000000000000002ULL;
  }
  bool throw_ = false;
  unsigned slot_ = 0;
  uint64_t arguments_[6] = {};
};

TEST_F(MachineTest, TrapSeesMicrosoftArgumentsAndReturnsInRax) {
  RecordingDevices Board;
  machine_->Reset(Board);
  // sub rsp, 0x38; mov qword [rsp+0x20], 5; mov qword [rsp+0x28], 6;
  // mov ecx, 1; mov edx, 2; mov r8d, 3; mov r9d, 4; mov rax, slot 3; call rax; add rsp, 0x38; ret
  const uint64_t Slot = TRAP_PAGE + 3 * TRAP_SLOT_SIZE;
  std::vector<uint8_t> Code = {0x48, 0x83, 0xEC, 0x38, 0x48, 0xC7, 0x44, 0x24, 0x20, 5,    0,    0,
                               0,    0x48, 0xC7, 0x44, 0x24, 0x28, 6,    0,    0,    0,    0xB9, 1,
                               0,    0,    0,    0xBA, 2,    0,    0,    0,    0x41, 0xB8, 3,    0,
                               0,    0,    0x41, 0xB9, 4,    0,    0,    0,    0x48, 0xB8};
  for (int Byte = 0; Byte < 8; ++Byte) {
    Code.push_back(static_cast<uint8_t>(Slot >> (8 * Byte)));
  }
  Code.insert(Code.end(), {0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x38, 0xC3});
  const uint64_t Function = Place(Code);

  CallResult Result = machine_->Call(Function, {});
  ASSERT_TRUE(Result.rax);
  EXPECT_EQ(*Result.rax, 0x8000000000000002ULL);
  EXPECT_EQ(Board.slot_, 3u);
  for (uint64_t Index = 0; Index < 6; ++Index) {
    EXPECT_EQ(Board.arguments_[Index], Index + 1) << "argument " << Index + 1;
  }

  Board.throw_ = true;
  EXPECT_THROW(machine_->Call(Function, {}), std::runtime_error);
  Board.throw_ = false;
  EXPECT_TRUE(machine_->Call(Function, {}).rax) << "the machine runs on after the exception";
}

}  // namespace
}  // namespace smmsim::emulated
