#!/usr/bin/env python3
"""Checks what the player and a user see of a plug-in DLL, from the PE
structures themselves: a PE32 x86 DLL for the graphical subsystem 4.0 that
runs nothing at load but its entry point (no constructors, no thread-local
storage callbacks), with exactly one export, importing exactly the given
functions from the given system DLLs, without debug sections or symbols,
without a time stamp, with the project's version resource and publisher,
and under its size limit. With --show-imports it also lists every function
imported, by DLL, to tell which Windows exports them all.

Usage: check_dll.py DLL --export NAME --max-bytes N --version X.Y.Z --publisher NAME
                    --imports DLL FUNCTION... [DLL FUNCTION...]... [--show-imports]
"""
import argparse
import struct
import sys

MACHINE_I386 = 0x14C
FILE_DLL = 0x2000
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2
EXPORT_DIRECTORY, IMPORT_DIRECTORY, RESOURCE_DIRECTORY, RELOCATION_DIRECTORY, DEBUG_DIRECTORY = 0, 1, 2, 5, 6
TLS_DIRECTORY = 9
RELOCATION_HIGHLOW = 3
# Sections in which a linker gathers what a C runtime's start-up runs at load:
# tables of constructors and destructors, initialisers, thread-local storage.
START_UP_SECTIONS = (".ctors", ".dtors", ".init_array", ".fini_array", ".CRT", ".tls")
# The sections that hold only the loader's tables: no code, no data of the program.
TABLE_SECTIONS = (".idata", ".edata", ".rsrc", ".reloc")
END_OF_LIST, START_OF_LIST = b"\0\0\0\0", b"\xff\xff\xff\xff"
RESOURCE_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
VERSION_STRINGS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                   "OriginalFilename", "ProductName", "ProductVersion")


class Fault(Exception):
    pass


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Fault("not an executable image (no MZ header)")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise Fault("not a PE image")
        (self.machine, section_count, self.time_stamp, symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = self.u16(optional)
        if self.magic != PE32_MAGIC:
            raise Fault("not PE32 (optional header magic %#x)" % self.magic)
        self.major_subsystem, self.minor_subsystem = struct.unpack_from("<HH", data, optional + 48)
        self.subsystem = self.u16(optional + 68)
        directory_count = self.u32(optional + 92)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        string_table = symbol_table + 18 * self.symbol_count
        self.sections = []
        self.code_and_data = []  # (address, the bytes the file holds) of the sections below
        for i in range(section_count):
            header = optional + optional_size + 40 * i
            raw_name = data[header:header + 8].rstrip(b"\0").decode("latin-1")
            if raw_name.startswith("/") and symbol_table:  # a long name, kept in the string table
                start = string_table + int(raw_name[1:])
                raw_name = data[start:data.index(b"\0", start)].decode("latin-1")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((raw_name, virtual_address, max(virtual_size, raw_size), raw_offset))
            if raw_name not in TABLE_SECTIONS:
                self.code_and_data.append((virtual_address, data[raw_offset:raw_offset + min(virtual_size, raw_size)]))

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for _, address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise Fault("address %#x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        rva, size = self.directory(EXPORT_DIRECTORY)
        if not size:
            return [], 0
        at = self.offset(rva)
        function_count, name_count, _, names = struct.unpack_from("<IIII", self.data, at + 20)
        return [self.text(self.u32(self.offset(names) + 4 * i)) for i in range(name_count)], function_count

    def imports(self):
        """{DLL name: [function names, or "#ordinal"]} in the table's order."""
        rva, size = self.directory(IMPORT_DIRECTORY)
        tables = {}
        at = self.offset(rva) if size else None
        while at is not None:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name or thunks):
                break
            tables[self.text(name)] = self.imported_functions(lookup or thunks)
            at += 20
        return tables

    def imported_functions(self, table_rva):
        functions = []
        at = self.offset(table_rva)
        while self.u32(at):
            entry = self.u32(at)
            functions.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000 else self.text(entry + 2))
            at += 4
        return functions

    def relocated_addresses(self):
        """The addresses of the 32-bit words the loader relocates: every
        absolute address the image holds."""
        rva, size = self.directory(RELOCATION_DIRECTORY)
        addresses = set()
        at = self.offset(rva) if size else 0
        end = at + size
        while size and at < end:
            page, block_size = struct.unpack_from("<II", self.data, at)
            if block_size < 8:
                break
            for i in range((block_size - 8) // 2):
                entry = self.u16(at + 8 + 2 * i)
                if entry >> 12 == RELOCATION_HIGHLOW:
                    addresses.add(page + (entry & 0xFFF))
            at += block_size
        return addresses

    def constructor_lists(self):
        """The GNU linker's lists of constructors and destructors, as the
        number of entries in each: it writes them as -1, the functions'
        addresses, 0, one after the other, and a C runtime's start-up walks
        them."""
        relocated = self.relocated_addresses()
        found = []
        for address, content in self.code_and_data:
            def entries_from(at):
                end = at
                while end + 4 <= len(content) and address + end in relocated:
                    end += 4
                return (end - at) // 4, end

            start = content.find(START_OF_LIST)
            while start >= 0:
                constructors, end = entries_from(start + 4)
                if content[end:end + 8] == END_OF_LIST + START_OF_LIST:
                    destructors, end = entries_from(end + 8)
                    if content[end:end + 4] == END_OF_LIST:
                        found.append((constructors, destructors))
                start = content.find(START_OF_LIST, start + 1)
        return found

    def version_resource(self):
        """The bytes of the first version resource, or None."""
        rva, size = self.directory(RESOURCE_DIRECTORY)
        if not size:
            return None
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def first_leaf(target):
            while target & 0x80000000:
                target = next(entries(root + (target & 0x7FFFFFFF)))[1]
            data_rva, data_size = struct.unpack_from("<II", self.data, root + target)
            start = self.offset(data_rva)
            return self.data[start:start + data_size]

        for identifier, target in entries(root):
            if identifier == RESOURCE_VERSION:
                return first_leaf(target)
        return None


def version_blocks(data, start=0, end=None):
    """The version resource's tree: (key, value bytes, value type, children)."""
    end = len(data) if end is None else end
    blocks = []
    while start + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if value_type == 1 else value_length  # text counts characters
        value = data[value_start:value_start + value_bytes]
        children_start = (value_start + value_bytes + 3) & ~3
        blocks.append((key, value, value_type, version_blocks(data, children_start, start + length)))
        start = (start + length + 3) & ~3
    return blocks


def child(blocks, key):
    for block in blocks:
        if block[0] == key:
            return block
    raise Fault("version resource lacks %s" % key)


def check_version(image, expected, publisher):
    resource = image.version_resource()
    if resource is None:
        raise Fault("no version resource")
    key, fixed, _, children = version_blocks(resource)[0]
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != FIXED_FILE_INFO_SIGNATURE:
        raise Fault("the version resource holds no fixed file information")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
    numbers = tuple(int(part) for part in expected.split(".")) + (0,)
    packed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if (file_ms, file_ls) != packed or (product_ms, product_ls) != packed:
        raise Fault("file or product version is not %s" % expected)
    strings = child(child(children, "StringFileInfo")[3], "040904E4")[3]
    texts = {key: value.decode("utf-16-le").rstrip("\0") for key, value, _, _ in strings}
    for name in VERSION_STRINGS:
        if not texts.get(name):
            raise Fault("version resource lacks the text %s" % name)
    for name in ("FileVersion", "ProductVersion"):
        if texts[name] != expected:
            raise Fault("%s is %r, expected %r" % (name, texts[name], expected))
    if texts["CompanyName"] != publisher or not texts["LegalCopyright"].endswith(" " + publisher):
        raise Fault("CompanyName %r, LegalCopyright %r: the publisher is %r"
                    % (texts["CompanyName"], texts["LegalCopyright"], publisher))
    translation = child(child(children, "VarFileInfo")[3], "Translation")[1]
    if struct.unpack_from("<HH", translation) != (0x0409, 1252):
        raise Fault("the translation is not English (US), Windows ANSI")
    return texts


def check_nothing_runs_at_load(image):
    sections = [name for name, _, _, _ in image.sections if name in START_UP_SECTIONS]
    if sections:
        raise Fault("holds sections of a runtime's start-up: %s" % " ".join(sections))
    if image.directory(TLS_DIRECTORY)[1]:
        raise Fault("has thread-local storage, whose callbacks run at load")
    lists = image.constructor_lists()
    if not lists:
        raise Fault("holds no list of constructors where the linker writes one: cannot tell what runs at load")
    for constructors, destructors in lists:
        if constructors or destructors:
            raise Fault("lists functions to run at load (%d) or at unload (%d), and no runtime runs them"
                        % (constructors, destructors))


def parse_imports(words):
    """{lower-case DLL name: (DLL name, set of functions)} from DLL FUNCTION... groups."""
    expected = {}
    functions = None
    for word in words:
        if word.lower().endswith(".dll"):
            functions = set()
            expected[word.lower()] = (word, functions)
        elif functions is None:
            raise Fault("--imports must begin with a DLL's name, not %s" % word)
        else:
            functions.add(word)
    return expected


def check_imports(image, expected):
    imports = image.imports()
    for name, functions in imports.items():
        if name.lower() not in expected:
            raise Fault("imports %s (%s), allowed: %s" % (name, " ".join(sorted(functions)),
                                                          " ".join(dll for dll, _ in expected.values())))
        wanted = expected[name.lower()][1]
        unexpected, missing = sorted(set(functions) - wanted), sorted(wanted - set(functions))
        if unexpected or missing:
            raise Fault("imports from %s, beyond the list: %s; not, though listed: %s"
                        % (name, " ".join(unexpected) or "nothing", " ".join(missing) or "nothing"))
    absent = [dll for key, (dll, _) in expected.items() if key not in {name.lower() for name in imports}]
    if absent:
        raise Fault("imports nothing from %s" % " ".join(absent))
    return list(imports)


def check(path, export_name, max_bytes, version, publisher, expected_imports):
    with open(path, "rb") as file:
        data = file.read()
    image = PeImage(data)
    if image.machine != MACHINE_I386:
        raise Fault("not an x86 image (machine %#x)" % image.machine)
    if not image.characteristics & FILE_DLL:
        raise Fault("not a DLL")
    check_nothing_runs_at_load(image)
    if (image.subsystem, image.major_subsystem, image.minor_subsystem) != (SUBSYSTEM_WINDOWS_GUI, 4, 0):
        raise Fault("subsystem %d %d.%d, expected windows 4.0"
                    % (image.subsystem, image.major_subsystem, image.minor_subsystem))
    exports, function_count = image.exports()
    if exports != [export_name] or function_count != 1:
        raise Fault("exports %s (%d functions), expected exactly %s" % (exports, function_count, export_name))
    imports = check_imports(image, expected_imports)
    debug_sections = [name for name, _, _, _ in image.sections if name.startswith(".debug")]
    if debug_sections or image.symbol_count or image.directory(DEBUG_DIRECTORY)[1]:
        raise Fault("carries debug information: sections %s, %d symbols" % (debug_sections, image.symbol_count))
    if image.time_stamp:
        raise Fault("carries a time stamp (%#x): two builds would differ" % image.time_stamp)
    texts = check_version(image, version, publisher)
    if len(data) > max_bytes:
        raise Fault("%d bytes, more than the limit of %d" % (len(data), max_bytes))
    return "PE32 x86 DLL, subsystem windows 4.0, nothing run at load but the entry point, export %s, " \
           "imports exactly the functions listed from %s, no debug information, no time stamp, " \
           "version %s (%s), %d bytes of at most %d" % (export_name, " ".join(imports), version,
                                                         texts["FileDescription"], len(data), max_bytes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dll")
    parser.add_argument("--export", required=True)
    parser.add_argument("--max-bytes", type=int, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--imports", nargs="+", required=True)
    parser.add_argument("--show-imports", action="store_true")
    arguments = parser.parse_args()
    try:
        print("%s: %s" % (arguments.dll, check(arguments.dll, arguments.export, arguments.max_bytes,
                                               arguments.version, arguments.publisher,
                                               parse_imports(arguments.imports))))
        if arguments.show_imports:
            with open(arguments.dll, "rb") as file:
                for name, functions in PeImage(file.read()).imports().items():
                    print("  %s: %s" % (name, " ".join(sorted(functions))))
    except (Fault, struct.error, ValueError, IndexError) as fault:
        print("%s: %s" % (arguments.dll, fault), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
