/* Added to the linker's own script for Setup.exe (-T with INSERT): drops the
   unwind tables (.eh_frame) that MinGW's runtime and libgcc were compiled
   with. The program has no exceptions, and nothing reads the tables:
   crtbegin.o registers them only when libgcc's DLL is loaded, and Setup.exe
   links statically. crtbegin.o's and crtend.o's own parts stay, as the start
   and the end of the table that crtbegin.o names. */
SECTIONS
{
  /DISCARD/ :
  {
    EXCLUDE_FILE(*crtbegin.o *crtend.o) *(.eh_frame)
  }
}
INSERT BEFORE .text;
