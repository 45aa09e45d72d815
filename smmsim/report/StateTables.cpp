// The final state's parts beside the two maps, each as a small table in the
// words of the state text: the PM block, the RTC, the SMRAM regions with
// their mailbox, and the lists the board keeps (grants, registrations,
// configuration tables, boot script, PCI saves). In the two-run form a value
// that differs from the other run's is marked.
#include <string>
#include <vector>

#include "sim/BoardRegisters.h"
#include "smmsim/printing/RegisterNames.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim::report {

namespace {

using html::Escaped;
using nlohmann::ordered_json;

constexpr const char* MAILBOX_WORDS[] = {"NVS buffer address", "NVS buffer size", "memory total"};

// The value at Pointer in a state, null when there is none.
const ordered_json& At(const ordered_json& State, const std::string& Pointer) {
  static const ordered_json NONE;
  const ordered_json::json_pointer Path(Pointer);
  return State.contains(Path) ? State[Path] : NONE;
}

class Tables {
 public:
  Tables(const ReportRun& Run, const ReportRun* Other, std::ostream& Out)
      : State(Run.State), Other(Other), Out(Out) {}

  void Begin(const char* Title, std::initializer_list<const char*> Headings) {
    Out << "<table class=\"state\"><caption>" << Title << "</caption><thead><tr>";
    for (const char* Heading : Headings) Out << "<th>" << Heading << "</th>";
    Out << "</tr></thead><tbody>\n";
  }
  void End() { Out << "</tbody></table>\n"; }

  // A cell showing the state's value at Pointer, written as Text.
  void Value(const std::string& Pointer, const std::string& Text) {
    const bool Differs = Other != nullptr && At(Other->State, Pointer) != At(State, Pointer);
    Out << "<td" << (Differs ? " class=\"differs\"" : "") << " data-field=\"" << Escaped(Pointer)
        << "\">" << Escaped(Text) << "</td>";
  }
  void Value(const std::string& Pointer, int Digits) {
    const ordered_json& Number = At(State, Pointer);
    Value(Pointer, Number.is_number_unsigned() ? Hex(Number.get<uint64_t>(), Digits)
                                               : FieldValueText("", Number));
  }
  void Name(const std::string& Text) { Out << "<td>" << Escaped(Text) << "</td>"; }
  void Row() { Out << "<tr>"; }
  void RowEnd() { Out << "</tr>\n"; }

  // A list of records: one column per field any of them has.
  void List(const char* Key) {
    const ordered_json& Items = At(State, std::string("/") + Key);
    std::vector<std::string> Fields;
    if (Items.is_array()) {
      for (const ordered_json& Item : Items) {
        if (!Item.is_object()) continue;
        for (const auto& Field : Item.items()) {
          if (std::find(Fields.begin(), Fields.end(), Field.key()) == Fields.end()) {
            Fields.push_back(Field.key());
          }
        }
      }
    }
    Out << "<table class=\"state\"><caption>" << Key << ": "
        << (Items.is_array() ? std::to_string(Items.size()) : FieldValueText("", Items))
        << "</caption>";
    if (!Items.is_array() || Items.empty()) {
      Out << "</table>\n";
      return;
    }
    Out << "<thead><tr><th>#</th>";
    for (const std::string& Field : Fields) Out << "<th>" << Escaped(Field) << "</th>";
    Out << "</tr></thead><tbody>\n";
    for (size_t Index = 0; Index < Items.size(); ++Index) {
      const std::string Base = std::string("/") + Key + "/" + std::to_string(Index);
      Row();
      Name(std::to_string(Index));
      for (const std::string& Field : Fields) {
        const ordered_json& Item = Items[Index];
        if (!Item.is_object() || !Item.contains(Field)) {
          Name("");
          continue;
        }
        std::string Text = FieldValueText(Field, Item[Field]);
        if (std::string(Key) == "pci_saves" && Field == "address" &&
            Item[Field].is_number_unsigned()) {
          Text += " (" + PciRecordText(Item[Field].get<uint64_t>()) + ")";
        }
        Value(Base + "/" + Field, Text);
      }
      RowEnd();
    }
    End();
  }

  const ordered_json& State;

 private:
  const ReportRun* Other;
  std::ostream& Out;
};

}  // namespace

void WriteStateTables(const ReportRun& Run, const ReportRun* Other, std::ostream& Out) {
  Out << "<div class=\"state-tables\">\n";
  Tables Table(Run, Other, Out);
  Table.Begin("PM block", {"register", "value"});
  Table.Row();
  Table.Name("pm_base");
  Table.Value("/pm_base", 4);
  Table.RowEnd();
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    Table.Row();
    Table.Name(Register.name);
    Table.Value(std::string("/pm/") + Register.key, static_cast<int>(Register.width / 4));
    Table.RowEnd();
  }
  Table.Row();
  Table.Name("after_g3");
  Table.Value("/after_g3", 2);
  Table.RowEnd();
  Table.Row();
  Table.Name("slept");
  Table.Value("/slept", FieldValueText("slept", At(Table.State, "/slept")));
  Table.RowEnd();
  Table.End();

  Table.Begin("RTC", {"index", "register", "value"});
  Table.Row();
  Table.Name("port 0x70");
  Table.Name("last index written");
  Table.Value("/rtc/index", 2);
  Table.RowEnd();
  const ordered_json& Registers = At(Table.State, "/rtc/registers");
  for (size_t Index = 0; Registers.is_array() && Index < Registers.size(); ++Index) {
    Table.Row();
    Table.Name(Hex(Index, 2));
    Table.Name(RtcRegisterName(Index));
    Table.Value("/rtc/registers/" + std::to_string(Index), 2);
    Table.RowEnd();
  }
  Table.End();

  Table.Begin("SMRAM regions and the mailbox",
              {"region", "start", "size", MAILBOX_WORDS[0], MAILBOX_WORDS[1], MAILBOX_WORDS[2]});
  const ordered_json& Regions = At(Table.State, "/smram");
  for (size_t Index = 0; Regions.is_array() && Index < Regions.size(); ++Index) {
    const std::string Base = "/smram/" + std::to_string(Index);
    Table.Row();
    Table.Name(std::to_string(Index));
    Table.Value(Base + "/start", 8);
    Table.Value(Base + "/size", 0);
    const ordered_json& Mailbox = At(Table.State, Base + "/mailbox");
    for (size_t Word = 0; Word < std::size(MAILBOX_WORDS); ++Word) {
      if (Mailbox.is_array()) {
        Table.Value(Base + "/mailbox/" + std::to_string(Word), 8);
      } else {
        Table.Value(Base + "/mailbox", "none");
      }
    }
    Table.RowEnd();
  }
  Table.End();

  for (const char* Key :
       {"granted_pages", "registrations", "smm_config_tables", "boot_script", "pci_saves"}) {
    Table.List(Key);
  }
  Out << "</div>\n";
}

}  // namespace smmsim::report
