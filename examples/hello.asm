; hello: fills the Specialist's screen with a fine checkerboard and returns.
; Load and start at 4000H:  mkrks hello.obj 4000
;
; The screen is the bitmap from 9000H to 0BFFFH. Consecutive bytes are
; consecutive rows of one column of eight pixels, so flipping the pattern
; after every byte alternates it from row to row.
;
;                                          addr  bytes
        ORG     4000H
START:  LXI     H,9000H     ; screen start   4000  21 00 90
        MVI     B,0AAH      ; 10101010       4003  06 AA
LOOP:   MOV     M,B         ; eight pixels   4005  70
        MOV     A,B         ;                4006  78
        CMA                 ; 01010101 next  4007  2F
        MOV     B,A         ;                4008  47
        INX     H           ;                4009  23
        MOV     A,H         ;                400A  7C
        CPI     0C0H        ; past the end?  400B  FE C0
        JNZ     LOOP        ;                400D  C2 05 40
        RET                 ;                4010  C9
        END     START
