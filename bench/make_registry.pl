#!/usr/bin/perl
# Writes a user.reg of about SIZE bytes in Wine's format: many sections of
# the kinds Wine writes, the game's key at FRACTION of the way through.
# usage: make_registry.pl PATH SIZE FRACTION
use strict;
use warnings;

my ($path, $size, $fraction) = @ARGV;
open(my $out, '>', $path) or die "$path: $!";
my $text = "WINE REGISTRY Version 2\n"
  . ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
  . "#arch=win64\n\n";
my $game = "[Software\\\\QUORINDALE\\\\VELKO] 1797109283\n"
  . "#time=1dd8a7bf207cb8c\n"
  . "\"SaveDir\"=\"C:\\\\users\\\\me\\\\Saved Games\\\\Velko\"\n\n";
my $placed = $fraction eq 'none' ? 1 : 0;
for (my $i = 0; length($text) < $size; ++$i) {
  if (!$placed && length($text) >= $size * $fraction) {
    $text .= $game;
    $placed = 1;
  }
  $text .= "[Software\\\\Vendor$i\\\\Product\\\\Settings\\\\\\x30bb\\x30fc\\x30d6] 1797109283\n"
    . "#time=1dd8a7bf207cb8c\n"
    . "\"Name\"=\"Value $i \\x5348\\x524d\"\n"
    . "\"Count\"=dword:0000002a\n"
    . "\"Path\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Vendor$i\"\n"
    . "\"Data\"=hex:f4,ff,ff,ff,00,00,00,00,00,00,00,00,00,00,00,00,bc,02,00,00,\\\n"
    . "  00,00,00,80,00,00,00,22,4d,00,53,00,20,00,53,00,68,00,65,00,6c,00\n\n";
}
$text .= $game unless $placed;
print $out $text;
close($out) or die "$path: $!";
