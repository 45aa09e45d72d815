#include "sim/Trace.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sim/Hex.h"
#include "sim/Instrumentation.h"
#include "sim/Invariant.h"
#include "sim/JsonText.h"

namespace smmsim {

// --- Records ----------------------------------------------------------------------

namespace {

using nlohmann::ordered_json;

// Keys and words are string literals: mostly the same pointer when equal.
bool SameText(const char* A, const char* B) {
  // A null string equals only another null; comparing the first characters spares most unequal
  // strings the strcmp call.
  return A == B || (A != nullptr && B != nullptr && A[0] == B[0] && std::strcmp(A, B) == 0);
}

// Compares number and word whatever the type is, which works because each setter of TraceFields
// resets the member its type does not use. GUID and text contents lie in the payload and are
// compared there.
bool SameField(const TraceField& A, const TraceField& B) {
  return SameText(A.key, B.key) && A.type == B.type && A.number == B.number &&
         SameText(A.word, B.word);
}

// A Guid or Text field is only a marker for its place in the order; the content comes from the
// payload, which has room for one of each.
ordered_json FieldJson(const TraceField& Field, const TracePayload& Payload) {
  switch (Field.type) {
    case TraceField::Type::Null: break;
    case TraceField::Type::Number: return Field.number;
    case TraceField::Type::Word: return Field.word;
    case TraceField::Type::Guid: return GuidText(Payload.guid);
    case TraceField::Type::Text: return Payload.text;
  }
  return nullptr;
}

const char* KindName(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::Io: return "io";
    case TraceKind::Mmio: return "mmio";
    case TraceKind::Cpuid: return "cpuid";
    case TraceKind::Call: return "call";
    case TraceKind::Other: break;
  }
  return "";
}

// Call and CPUID payloads are made and dropped a few hundred times per run;
// a general-purpose allocator spends more on them than building them costs.
// Freed blocks wait on a per-thread list for the next record. A record may be
// freed on another thread than made it or after its log is gone: the block
// then just joins that thread's list. The list keeps at most POOLED blocks,
// so a log of millions of records hands the rest back at once. Under the
// address sanitizer blocks go straight back to the heap, so that a record
// used after it is freed is still caught.
constexpr bool POOL_PAYLOADS = !ADDRESS_SANITIZED;

// A per-thread free list of blocks of sizeof(T) bytes. Each T has a list of its own, so a block
// taken from it has the right size, and being thread-local it needs no lock.
template <typename T>
class BlockList {
 public:
  // Returns raw storage, from the list if it has a block and else from the heap; the caller
  // constructs the object.
  static T* Take() {
    if (POOL_PAYLOADS && Local().head != nullptr) {
      Block* Taken = Local().head;
      Local().head = Taken->next;
      --Local().count;
      return reinterpret_cast<T*>(Taken);
    }
    return static_cast<T*>(::operator new(sizeof(T)));
  }
  static void Give(T* Pointer) {
    List& Blocks = Local();
    if (POOL_PAYLOADS && Blocks.count < POOLED) {
      // The object is already destroyed, so its storage can hold the link to the next free block.
      Block* Given = ::new (static_cast<void*>(Pointer)) Block{Blocks.head};
      Blocks.head = Given;
      ++Blocks.count;
      return;
    }
    ::operator delete(Pointer);
  }

 private:
  static constexpr size_t POOLED = 4096;
  struct Block {
    Block* next;
  };
  // The link is written into the freed storage itself and must fit there in size and alignment.
  static_assert(sizeof(T) >= sizeof(Block) && alignof(T) >= alignof(Block));
  // Plain operator new promises no stricter alignment than this.
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  struct List {
    Block* head = nullptr;
    size_t count = 0;
    ~List() {
      while (head != nullptr) {
        Block* Next = head->next;
        ::operator delete(static_cast<void*>(head));
        head = Next;
      }
      count = POOLED;  // a block freed later in this thread's exit goes to the heap
    }
  };
  static List& Local() {
    thread_local List Blocks;
    return Blocks;
  }
};

// A stateless allocator for std::allocate_shared, which rebinds it to its own type holding the
// reference counts and the payload together. That type is the T whose blocks are pooled, hence the
// converting constructor.
template <typename T>
struct PayloadAllocator {
  using value_type = T;
  PayloadAllocator() = default;
  template <typename U>
  PayloadAllocator(const PayloadAllocator<U>&) {}
  T* allocate(size_t Count) {
    // The list holds single objects only. Both functions must branch on the same count, or a block
    // would go back to a different source than it came from.
    if (Count != 1) {
      return std::allocator<T>().allocate(Count);
    }
    return BlockList<T>::Take();
  }
  void deallocate(T* Pointer, size_t Count) {
    if (Count != 1) {
      std::allocator<T>().deallocate(Pointer, Count);
      return;
    }
    BlockList<T>::Give(Pointer);
  }
  template <typename U>
  bool operator==(const PayloadAllocator<U>&) const {
    // Any instance may free what another allocated, since the lists belong to the thread and not
    // to the allocator.
    return true;
  }
};

std::shared_ptr<TracePayload> NewPayload() {
  return std::allocate_shared<TracePayload>(PayloadAllocator<TracePayload>());
}

}  // namespace

bool TracePayload::operator==(const TracePayload& Other) const {
  if (count != Other.count || json != Other.json) {
    return false;
  }
  // The GUID and the text count only if a field refers to them. Setting a key to a GUID and then
  // to null leaves the old GUID in the payload, and that must not make equal records differ.
  bool HasGuid = false;
  bool HasText = false;
  for (size_t Index = 0; Index < count; ++Index) {
    if (!SameField(fields[Index], Other.fields[Index])) {
      return false;
    }
    HasGuid |= fields[Index].type == TraceField::Type::Guid;
    HasText |= fields[Index].type == TraceField::Type::Text;
  }
  return (!HasGuid || std::memcmp(&guid, &Other.guid, sizeof guid) == 0) &&
         (!HasText || text == Other.text);
}

bool TraceRecord::operator==(const TraceRecord& Other) const {
  if (kind != Other.kind || width != Other.width || has_value != Other.has_value ||
      has_status != Other.has_status || !SameText(op, Other.op) || !SameText(word, Other.word) ||
      address != Other.address || value != Other.value || status != Other.status) {
    return false;
  }
  if (payload == nullptr || Other.payload == nullptr) {
    // Reached when at least one payload is missing: equal only if both are.
    return payload == Other.payload;
  }
  return *payload == *Other.payload;
}

TraceRecord IoRecord(const char* Op, const char* Path, unsigned Width, uint16_t Port,
                     std::optional<uint32_t> Value, std::optional<EFI_STATUS> Status) {
  TraceRecord Record;
  Record.kind = TraceKind::Io;
  Record.op = Op;
  Record.word = Path;
  Record.width = static_cast<uint8_t>(Width);
  Record.address = Port;
  Record.has_value = Value.has_value();
  // An absent value or status is stored as 0, so that comparing two records never depends on
  // leftovers; has_value tells it from a real 0.
  Record.value = Value.value_or(0);
  Record.has_status = Status.has_value();
  Record.status = Status.value_or(0);
  return Record;
}

TraceRecord MmioRecord(const char* Op, unsigned Width, uint64_t Address, uint32_t Value) {
  TraceRecord Record;
  Record.kind = TraceKind::Mmio;
  Record.op = Op;
  Record.width = static_cast<uint8_t>(Width);
  Record.address = Address;
  Record.has_value = true;
  Record.value = Value;
  return Record;
}

// The kind stays at its default, Other, which makes RecordJson return this JSON whole.
TraceRecord JsonRecord(ordered_json Json) {
  auto Payload = NewPayload();
  Payload->json = std::move(Json);
  TraceRecord Record;
  Record.payload = std::move(Payload);
  return Record;
}

TraceFields::TraceFields(TraceKind Kind, const char* Service)
    : kind_(Kind), service_(Service), payload_(NewPayload()) {}

// Finds the field of this key or appends one. A key set again keeps its first position: setting A,
// B, A leaves the order A, B. A ninth different key breaks the invariant.
TraceField& TraceFields::Slot(const char* Key) {
  for (size_t Index = 0; Index < payload_->count; ++Index) {
    if (SameText(payload_->fields[Index].key, Key)) {
      return payload_->fields[Index];
    }
  }
  RequireInvariant(payload_->count < TracePayload::MOST_FIELDS,
                   "a trace record holds at most 8 fields");
  TraceField& Field = payload_->fields[payload_->count++];
  Field.key = Key;
  return Field;
}

TraceFields& TraceFields::Number(const char* Key, uint64_t Value) {
  TraceField& Field = Slot(Key);
  Field.type = TraceField::Type::Number;
  Field.number = Value;
  // Clears what an earlier Word under this key may have left, since SameField compares the word
  // too.
  Field.word = nullptr;
  return *this;
}

TraceFields& TraceFields::Null(const char* Key) {
  TraceField& Field = Slot(Key);
  Field = {Key, TraceField::Type::Null, 0, nullptr};
  return *this;
}

TraceFields& TraceFields::Maybe(const char* Key, std::optional<uint64_t> Value) {
  return Value ? Number(Key, *Value) : Null(Key);
}

TraceFields& TraceFields::Word(const char* Key, const char* Value) {
  TraceField& Field = Slot(Key);
  Field = {Key, TraceField::Type::Word, 0, Value};
  return *this;
}

TraceFields& TraceFields::Guid(const char* Key, const std::optional<EFI_GUID>& Value) {
  if (!Value) {
    return Null(Key);
  }
  TraceField& Field = Slot(Key);
  Field = {Key, TraceField::Type::Guid, 0, nullptr};
  // The payload stores one GUID, so a record can have only one key of this type; a second would
  // change what the first one prints. Text follows the same rule.
  payload_->guid = *Value;
  return *this;
}

TraceFields& TraceFields::Text(const char* Key, std::string Value) {
  TraceField& Field = Slot(Key);
  Field = {Key, TraceField::Type::Text, 0, nullptr};
  payload_->text = std::move(Value);
  return *this;
}

// Moves the payload into the record, where it is const from then on. The builder is left without
// one, so no setter may be called after this.
TraceRecord TraceFields::Finish(std::optional<EFI_STATUS> Status) {
  TraceRecord Record;
  Record.kind = kind_;
  Record.word = service_;
  Record.has_status = Status.has_value();
  Record.status = Status.value_or(0);
  Record.payload = std::move(payload_);
  return Record;
}

const TraceField* FindField(const TraceRecord& Record, std::string_view Key) {
  if (Record.kind == TraceKind::Other || !Record.payload) {
    return nullptr;
  }
  for (size_t Index = 0; Index < Record.payload->count; ++Index) {
    if (Key == Record.payload->fields[Index].key) {
      return &Record.payload->fields[Index];
    }
  }
  return nullptr;
}

ordered_json RecordJson(const TraceRecord& Record) {
  if (Record.kind == TraceKind::Other) {
    return Record.payload ? Record.payload->json : ordered_json(nullptr);
  }
  // The JSON object is ordered: insertion order is print order, so the kind goes in first, then
  // the common members, the payload fields and the status.
  ordered_json Json;
  Json["kind"] = KindName(Record.kind);
  switch (Record.kind) {
    case TraceKind::Io:
      Json["op"] = Record.op;
      Json["path"] = Record.word;
      Json["width"] = Record.width;
      Json["port"] = Record.address;
      // A port access without a value prints null, not the stored 0.
      Json["value"] = Record.has_value ? ordered_json(Record.value) : ordered_json(nullptr);
      break;
    case TraceKind::Mmio:
      Json["op"] = Record.op;
      Json["width"] = Record.width;
      Json["address"] = Record.address;
      Json["value"] = Record.value;
      break;
    case TraceKind::Call: Json["service"] = Record.word; break;
    case TraceKind::Cpuid:
    case TraceKind::Other: break;
  }
  if (Record.payload) {
    for (size_t Index = 0; Index < Record.payload->count; ++Index) {
      const TraceField& Field = Record.payload->fields[Index];
      Json[Field.key] = FieldJson(Field, *Record.payload);
    }
  }
  if (Record.has_status) {
    Json["status"] = StatusJson(Record.status);
  }
  return Json;
}

namespace {

std::string Dumped(const ordered_json& Value) {
  return Value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void AppendKey(std::string& Out, const char* Key) {
  Out += ',';
  AppendJsonString(Out, Key);
  Out += ':';
}

// What the object form would not print as the fields come: a payload key
// that repeats one the record sets itself (set again in its first place), or
// a word that is missing.
bool NeedsTheObject(const TraceRecord& Record) {
  if (Record.word == nullptr && Record.kind == TraceKind::Call) return true;
  if (!Record.payload) return false;
  for (size_t Index = 0; Index < Record.payload->count; ++Index) {
    const TraceField& Field = Record.payload->fields[Index];
    if (Field.key == nullptr || std::strcmp(Field.key, "kind") == 0 ||
        (Record.kind == TraceKind::Call && std::strcmp(Field.key, "service") == 0) ||
        (Record.has_status && std::strcmp(Field.key, "status") == 0) ||
        (Field.type == TraceField::Type::Word && Field.word == nullptr)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void AppendRecordJson(const TraceRecord& Record, std::string& Out) {
  if (Record.kind == TraceKind::Other) {
    Out += Record.payload ? Dumped(Record.payload->json) : std::string("null");
    return;
  }
  if (NeedsTheObject(Record) ||
      ((Record.kind == TraceKind::Io || Record.kind == TraceKind::Mmio) && Record.op == nullptr) ||
      (Record.kind == TraceKind::Io && Record.word == nullptr)) {
    Out += Dumped(RecordJson(Record));
    return;
  }
  Out += "{\"kind\":";
  AppendJsonString(Out, KindName(Record.kind));
  switch (Record.kind) {
    case TraceKind::Io:
    case TraceKind::Mmio: {
      const bool Port = Record.kind == TraceKind::Io;
      AppendKey(Out, "op");
      AppendJsonString(Out, Record.op);
      if (Port) {
        AppendKey(Out, "path");
        AppendJsonString(Out, Record.word);
      }
      AppendKey(Out, "width");
      AppendJsonNumber(Out, Record.width);
      AppendKey(Out, Port ? "port" : "address");
      AppendJsonNumber(Out, Record.address);
      AppendKey(Out, "value");
      if (Port && !Record.has_value) {
        Out += "null";  // the access reached no device
      } else {
        AppendJsonNumber(Out, Record.value);
      }
      break;
    }
    case TraceKind::Call:
      AppendKey(Out, "service");
      AppendJsonString(Out, Record.word);
      break;
    case TraceKind::Cpuid:
    case TraceKind::Other: break;
  }
  if (Record.payload) {
    const TracePayload& Payload = *Record.payload;
    for (size_t Index = 0; Index < Payload.count; ++Index) {
      const TraceField& Field = Payload.fields[Index];
      AppendKey(Out, Field.key);
      switch (Field.type) {
        case TraceField::Type::Null: Out += "null"; break;
        case TraceField::Type::Number: AppendJsonNumber(Out, Field.number); break;
        case TraceField::Type::Word: AppendJsonString(Out, Field.word); break;
        case TraceField::Type::Guid: AppendJsonString(Out, GuidText(Payload.guid)); break;
        case TraceField::Type::Text: AppendJsonString(Out, Payload.text); break;
      }
    }
  }
  if (Record.has_status) {
    AppendKey(Out, "status");
    if (const char* Name = StatusName(Record.status)) {
      AppendJsonString(Out, Name);
    } else {
      AppendJsonString(Out, Hex(Record.status));
    }
  }
  Out += '}';
}

std::vector<ordered_json> RecordsJson(const std::vector<TraceRecord>& Records) {
  std::vector<ordered_json> Json;
  Json.reserve(Records.size());
  for (const TraceRecord& Record : Records) {
    Json.push_back(RecordJson(Record));
  }
  return Json;
}

// --- The log ------------------------------------------------------------------------

void TraceLog::Clear() {
  // Keeps the capacity, so a reused log does not allocate again; the sink and the keep setting
  // stay as well.
  records_.clear();
  violations_ = 0;
}

void TraceLog::Add(TraceRecord Record) {
  if (sink_) {
    // The sink must run before the record is moved into the vector, which would leave it without
    // its payload.
    sink_(Record);
  }
  if (keep_) {
    if (records_.capacity() == 0) {
      records_.reserve(RECORDS_RESERVED);
    }
    records_.push_back(std::move(Record));
  }
}

void TraceLog::Violation(const std::string& What) {
  // Counted here and not by searching the records, so that violations are known even when the log
  // keeps none.
  ++violations_;
  Add(ordered_json{{"kind", "violation"}, {"what", What}});
}

}  // namespace smmsim
