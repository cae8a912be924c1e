@ A tiny STM32F103 program for trying the programmer out: it blinks the
@ LED on PC13 (the "Blue Pill" board's, lit when the pin is low) at about
@ 1 Hz on the internal 8 MHz clock. Built into blink-f103.elf,
@ blink-f103.hex and blink-f103.bin (256 bytes, flash offset 0) with:
@   arm-none-eabi-as -mcpu=cortex-m3 -mthumb -o blink.o blink-f103.s
@   arm-none-eabi-ld -Ttext=0x08000000 -e 0 -o blink-f103.elf blink.o
@   arm-none-eabi-objcopy -O binary blink-f103.elf blink-f103.bin
@   arm-none-eabi-objcopy -O ihex blink-f103.elf blink-f103.hex
@ The entry point 0 keeps objcopy from writing a start-address record.
        .syntax unified
        .cpu cortex-m3
        .thumb

        .text
vectors:
        .word   0x20005000              @ initial stack: top of 20 KiB RAM
        .word   reset
        .word   halt                    @ NMI
        .word   halt                    @ HardFault

        .thumb_func
reset:
        ldr     r0, =0x40021018         @ RCC_APB2ENR
        ldr     r1, [r0]
        orr     r1, r1, #0x10           @ IOPCEN: clock for port C
        str     r1, [r0]

        ldr     r0, =0x40011004         @ GPIOC_CRH
        ldr     r1, [r0]
        bic     r1, r1, #0x00F00000     @ PC13: clear mode and configuration
        orr     r1, r1, #0x00200000     @ output, 2 MHz, push-pull
        str     r1, [r0]

        ldr     r0, =0x4001100C         @ GPIOC_ODR
        movs    r2, #1
        lsls    r2, r2, #13             @ bit of PC13
loop:
        ldr     r1, [r0]
        eors    r1, r1, r2              @ toggle the LED
        str     r1, [r0]
        ldr     r3, =1333333            @ about 0.5 s at 8 MHz, 3 cycles a turn
wait:
        subs    r3, r3, #1
        bne     wait
        b       loop

        .thumb_func
halt:
        b       halt

        .ltorg
        .balign 256, 0xFF               @ one 256-byte block in all
