/* Added to the linker's own script for Setup.exe (-T with INSERT): drops
   what the program carries but never uses.
   - The unwind tables (.eh_frame) that MinGW's runtime and libgcc were
     compiled with. The program has no exceptions, and nothing registers the
     tables: crtbegin.o only does so when libgcc's DLL is loaded, and
     Setup.exe links statically. crtbegin.o's and crtend.o's own parts stay,
     as the start and the end of the (never read) table they name.
   - The jump stubs of the system import libraries: every call of a system
     function goes through its import address (__declspec(dllimport)), so
     the stubs are dead. A call that did need one fails to link. */
SECTIONS
{
  /DISCARD/ :
  {
    EXCLUDE_FILE(*crtbegin.o *crtend.o) *(.eh_frame)
    *libkernel32.a:*(.text)
    *libuser32.a:*(.text)
    *libadvapi32.a:*(.text)
    *libgdi32.a:*(.text)
    *libmsvcrt.a:libmsvcrt_defs*(.text)
  }
}
INSERT BEFORE .text;
