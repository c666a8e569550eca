#include "ModelTarball.h"

#include "TinyKokoroModel.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tarball {

QByteArray build(const QList<TarEntry>& entries)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_bzip2(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    QByteArray out(8 * 1024 * 1024, '\0');
    size_t used = 0;
    if (archive_write_open_memory(writer.get(), out.data(), size_t(out.size()), &used) != ARCHIVE_OK)
        return {};
    for (const TarEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), e.path.toUtf8().constData());
        switch (e.type) {
        case TarEntry::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), e.data.size());
            break;
        case TarEntry::Type::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Type::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(entry.get(), e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Type::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(entry.get(), e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Type::sparse:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), e.data.size() + e.hole);
            archive_entry_sparse_add_entry(entry.get(), 0, e.data.size());
            break;
        }
        archive_entry_set_perm(entry.get(), e.type == TarEntry::Type::folder ? 0755 : 0644);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return {};
        const bool hasData = e.type == TarEntry::Type::file || e.type == TarEntry::Type::sparse;
        if (hasData && !e.data.isEmpty()
            && archive_write_data(writer.get(), e.data.constData(), size_t(e.data.size())) != e.data.size())
            return {};
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return {};
    out.truncate(qsizetype(used));
    return out;
}

QList<TarEntry> modelLayout()
{
    const QString top = QStringLiteral("kokoro-multi-lang-v1_0/");
    using Type = TarEntry::Type;
    return {
        { top, {}, Type::folder, {} },
        { top + "model.onnx", tinykokoro::model(), Type::file, {} },
        { top + "voices.bin", tinykokoro::voices(), Type::file, {} },
        { top + "tokens.txt", tinykokoro::tokens(), Type::file, {} },
        { top + "lexicon-us-en.txt", tinykokoro::englishLexicon(), Type::file, {} },
        { top + "lexicon-zh.txt", tinykokoro::chineseLexicon(), Type::file, {} },
        { top + "dict/", {}, Type::folder, {} },
        { top + "dict/jieba.dict.utf8", "tts 3 n\n", Type::file, {} },
        { top + "espeak-ng-data/", {}, Type::folder, {} },
        { top + "espeak-ng-data/phontab", "phonemes", Type::file, {} },
        { top + "espeak-ng-data/voices/", {}, Type::folder, {} },
    };
}

} // namespace tarball
