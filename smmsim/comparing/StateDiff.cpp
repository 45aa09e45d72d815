#include "smmsim/comparing/StateDiff.h"

#include <algorithm>
#include <unordered_map>

#include "smmsim/comparing/Alignment.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// As the state text shows it: a PCI-save record with the register it names.
std::string ValueText(const std::string& Key, const ordered_json& Value) {
  if (!Value.is_object()) return FieldValueText(Key, Value);
  std::string Text = FieldsText(Value, {});
  if (Key == "pci_saves" && Value.contains("address") && Value["address"].is_number_unsigned()) {
    Text += " (" + PciRecordText(Value["address"].get<uint64_t>()) + ")";
  }
  return Text;
}

class Comparison {
 public:
  std::vector<StateDifference> Found;

  void Compare(const std::string& Path, const std::string& Key, const ordered_json& A,
               const ordered_json& B) {
    if (A == B) return;
    if (CompareRows(Path, Key, A, B)) return;
    if (A.is_object() && B.is_object()) {
      for (const auto& Item : A.items()) {
        const auto Other = B.find(Item.key());
        Compare(Child(Path, Item.key()), Item.key(), Item.value(),
                Other == B.end() ? ordered_json() : *Other);
      }
      for (const auto& Item : B.items()) {
        if (!A.contains(Item.key())) {
          Compare(Child(Path, Item.key()), Item.key(), ordered_json(), Item.value());
        }
      }
      return;
    }
    if (A.is_array() && B.is_array()) {
      if (AllObjects(A) && AllObjects(B)) return CompareRecordLists(Path, Key, A, B);
      for (size_t I = 0; I < std::max(A.size(), B.size()); ++I) {
        Compare(Path + "[" + std::to_string(I) + "]", Key, I < A.size() ? A[I] : ordered_json(),
                I < B.size() ? B[I] : ordered_json());
      }
      return;
    }
    StateDifference Leaf;
    Leaf.Field = Path;
    Leaf.A = A;
    Leaf.B = B;
    Leaf.AText = ValueText(Key, A);
    Leaf.BText = ValueText(Key, B);
    Found.push_back(std::move(Leaf));
  }

 private:
  static std::string Child(const std::string& Path, const std::string& Key) {
    return Path.empty() ? Key : Path + "." + Key;
  }

  static bool AllObjects(const ordered_json& List) {
    return std::all_of(List.begin(), List.end(),
                       [](const ordered_json& Item) { return Item.is_object(); });
  }

  // A record held as hex compared row by row; false when Key names no such
  // record or either side is not one.
  bool CompareRows(const std::string& Path, const std::string& Key, const ordered_json& A,
                   const ordered_json& B) {
    const std::vector<RecordRow>* Rows = Path == Key ? RecordRowsOf(Key) : nullptr;
    if (Rows == nullptr || !A.is_string() || !B.is_string()) return false;
    const auto BytesA = RecordBytes(A.get_ref<const std::string&>());
    const auto BytesB = RecordBytes(B.get_ref<const std::string&>());
    if (!BytesA || !BytesB) return false;
    for (const RecordRow& Row : RowsCovering(*Rows, std::max(BytesA->size(), BytesB->size()))) {
      const std::vector<uint64_t> EntriesA = RowEntries(Row, *BytesA);
      const std::vector<uint64_t> EntriesB = RowEntries(Row, *BytesB);
      if (EntriesA == EntriesB) continue;
      StateDifference Difference;
      Difference.Field = Path;
      Difference.Row = Row;
      Difference.A = EntriesA;
      Difference.B = EntriesB;
      Difference.AText = RowText(Row, *BytesA, false);
      Difference.BText = RowText(Row, *BytesB, false);
      Found.push_back(std::move(Difference));
    }
    return true;
  }

  // Lists of records aligned, so that a record added in the middle is one
  // difference; within a stretch that differs, the records of the two sides
  // are paired in order, the rest stand alone.
  void CompareRecordLists(const std::string& Path, const std::string& Key, const ordered_json& A,
                          const ordered_json& B) {
    std::unordered_map<std::string, uint32_t> Ids;
    auto IdsOf = [&Ids](const ordered_json& List) {
      std::vector<uint32_t> Out;
      for (const ordered_json& Item : List) {
        Out.push_back(Ids.emplace(JsonLine(Item), static_cast<uint32_t>(Ids.size())).first->second);
      }
      return Out;
    };
    const std::vector<uint32_t> IdsA = IdsOf(A), IdsB = IdsOf(B);
    for (const AlignedStretch& Stretch : Align(IdsA, IdsB).Stretches) {
      const size_t CountA = Stretch.AEnd - Stretch.AFirst, CountB = Stretch.BEnd - Stretch.BFirst;
      for (size_t I = 0; I < std::max(CountA, CountB); ++I) {
        StateDifference Difference;
        Difference.Field = Path;
        Difference.Element = true;
        if (I < CountA) {
          Difference.AIndex = Stretch.AFirst + I;
          Difference.A = A[*Difference.AIndex];
          Difference.AText = ValueText(Key, Difference.A);
        }
        if (I < CountB) {
          Difference.BIndex = Stretch.BFirst + I;
          Difference.B = B[*Difference.BIndex];
          Difference.BText = ValueText(Key, Difference.B);
        }
        Found.push_back(std::move(Difference));
      }
    }
  }
};

}  // namespace

std::vector<StateDifference> CompareStates(const ordered_json& A, const ordered_json& B) {
  Comparison Walk;
  Walk.Compare("", "", A, B);
  return std::move(Walk.Found);
}

}  // namespace smmsim
