#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <filesystem>

#include "app/close_up_combo_box.h"
#include "device/serial/virtual_port_folder.h"
#include "tests/app/window_fixture.h"

namespace ionlog::test {
namespace {

// Virtual ports (links to a character device) named as given, removed afterwards.
class PortListTest : public WindowTest {
 protected:
  void AddPorts(const std::vector<std::string>& names) {
    const auto folder = device::EnsureVirtualPortFolder();
    ASSERT_TRUE(folder.has_value());
    for (const std::string& name : names) {
      std::filesystem::create_symlink("/dev/null", *folder / name);
      links_.push_back(*folder / name);
    }
  }
  ~PortListTest() override {
    for (const auto& link : links_) std::filesystem::remove(link);
  }

  std::vector<QString> ComboItems() {
    std::vector<QString> items;
    for (int i = 0; i < Window().PortComboBox->count(); ++i) {
      items.push_back(Window().PortComboBox->itemText(i));
    }
    return items;
  }

  std::vector<QString> MenuItems() {
    std::vector<QString> items;
    const QList<QAction*> actions = Window().MPorts->actions();
    for (qsizetype i = 2; i < actions.size(); ++i) items.push_back(actions[i]->text());
    return items;
  }

  QAction* Item(const QString& name) {
    for (QAction* a : Window().PortItems->actions()) {
      if (a->text() == name) return a;
    }
    return nullptr;
  }

  std::vector<std::filesystem::path> links_;
};

TEST_F(PortListTest, PortsAreOrderedByLengthThenAlphabetically) {
  AddPorts({"COM10", "COM2", "COM1", "COM4", "COM123"});
  Window().FillPortList();
  std::vector<QString> ours;
  for (const QString& name : ComboItems()) {
    if (name.startsWith("COM")) ours.push_back(name);
  }
  // No 3-to-5-character window: names like ttyUSB0 are longer, so COM123 is listed too.
  EXPECT_EQ(ours, (std::vector<QString>{"COM1", "COM2", "COM4", "COM10", "COM123"}));
  EXPECT_EQ(MenuItems(), ComboItems());
  EXPECT_EQ(Window().PortComboBox->currentIndex(), -1);
  for (QAction* item : Window().PortItems->actions()) EXPECT_TRUE(item->isCheckable());

  // A second fill replaces the items instead of adding to them.
  Window().FillPortList();
  EXPECT_EQ(MenuItems(), ComboItems());
}

TEST_F(PortListTest, RefreshChoosesTheFirstPortAndChoicesStayInStep) {
  AddPorts({"COM2", "COM1"});
  Window().FillPortList();
  Window().PortComboBox->setCurrentIndex(Window().PortComboBox->findText("COM2"));
  Window().PortComboBoxCloseUp();
  EXPECT_TRUE(Item("COM2")->isChecked());

  Window().MIRefreshP->trigger();
  const QString first = ComboItems().front();
  EXPECT_EQ(Window().PortComboBox->currentText(), first);
  EXPECT_TRUE(Item(first)->isChecked());

  // A menu item chooses the port; the drop-down checks the item of its choice.
  Item("COM2")->trigger();
  EXPECT_EQ(Window().PortComboBox->currentText(), "COM2");
  Window().PortComboBox->setCurrentIndex(Window().PortComboBox->findText("COM1"));
  Window().PortComboBox->hidePopup();  // the list closing is what reports the choice
  ASSERT_TRUE(WaitUntil([&] { return Item("COM1")->isChecked(); }));
  EXPECT_FALSE(Item("COM2")->isChecked());
}

}  // namespace
}  // namespace ionlog::test
