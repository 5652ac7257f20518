/* Linker script added to the default one (INSERT) for the static program:
   the code and tables that only patterns (-e, -x, -m) use, the
   regular-expression library above all, each go in a section of their own,
   64 KiB aligned, after the rest. The kernel maps a program's code and
   tables 64 KiB around each page touched; placed among the code every run
   touches, these would be mapped in every run, patterns or not, and a trail
   without patterns would take about 190 KiB more resident memory. */
SECTIONS
{
  . = ALIGN(0x10000);
  .text.patterns : {
    *libpcre2-8.a:*(.text .text.*)
    *libtrail_pcre2_code.a:*(.text .text.*)
    *libtrail_core.a:filter.cpp.o(.text .text.*)
    *libtrail_core.a:scan_back.cpp.o(.text .text.*)
    *libtrail_core.a:seen_text.cpp.o(.text .text.*)
    *libtrail_core.a:paint.cpp.o(.text .text.*)
    *libtrail_core.a:block_search.cpp.o(.text .text.*)
    *libtrail_core.a:patterns.cpp.o(.text .text.*)
    *libtrail_core.a:needle.cpp.o(.text .text.*)
    *libtrail_core.a:plain_search.cpp.o(.text .text.*)
  }
}
INSERT AFTER .fini;
SECTIONS
{
  . = ALIGN(0x10000);
  .rodata.patterns : {
    *libpcre2-8.a:*(.rodata .rodata.*)
    *libtrail_pcre2_code.a:*(.rodata .rodata.*)
  }
}
INSERT AFTER .gcc_except_table;
