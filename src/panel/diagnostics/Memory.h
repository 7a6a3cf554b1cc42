#pragma once
// The memory dump window: one dump command, then the cutter's binary
// answer in 18-byte records of four words, written two words a line into
// "memdump.xls".
#include <QDialog>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TAtomicFileWriter;
class TSerial;

class TMemoryForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryForm(QWidget* parent = nullptr);
    ~TMemoryForm() override;

    QLabel* Label1;
    QLineEdit* StartAddress;
    QLabel* Label2;
    QLineEdit* NumberOfWords;
    QComboBox* DumpType; // hidden
    QPushButton* StartButton;

    void StartButtonClick();

    // How long the dump waits for the next complete record, and before it
    // turns terminal mode off.
    static constexpr std::chrono::milliseconds ByteWait{5000};
    static constexpr std::chrono::milliseconds CommandWait{2000};
    static constexpr int WordsPerRecord = 4;
    static constexpr int RecordSize = 18;

private:
    void Dump(const std::string& path, uint32_t address, int32_t words);
    // The records until the count is reached, the time-out or an abandoned
    // wait, appended to out as they come, so an exception keeps what came.
    void Receive(TSerial& port, int32_t words, TAtomicFileWriter& out);
};

// The address as typed: each character shifts in 4 bits, a hexadecimal
// digit adds its value (any other character adds 0).
uint32_t MemoryAddressValue(const std::string& text);
// The word count rounded up to whole records; nullopt for a text that is
// no number or a rounded count outside 0 to 2^31 - 1.
std::optional<int32_t> MemoryWordCount(const std::string& text);

extern TMemoryForm* MemoryForm;
