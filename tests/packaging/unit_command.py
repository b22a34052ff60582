#!/usr/bin/env python3
"""Prints what systemd would run for a unit: its environment and command lines.

usage: unit_command.py UNIT ENVFILE SPECIFIERS...   (SPECIFIERS: %C=/path %t=/path ...)
Output, one item per line, NUL-free: "env NAME=VALUE", "pre ARG<TAB>ARG...", "start ARG<TAB>ARG...".
Only the unit syntax the service uses is read: Environment= (quoted words), EnvironmentFile=
(replaced by ENVFILE), ExecStartPre=/ExecStart= with $VAR (split into words) and ${VAR}
(one word); specifiers in Environment= values.
"""
import shlex
import sys

unit, envfile, *specs = sys.argv[1:]
specifiers = dict(s.split('=', 1) for s in specs)


def resolve(text):
    for key, value in specifiers.items():
        text = text.replace(key, value)
    return text


environment, from_file, pre, start = {}, {}, [], []
section = None
for raw in open(unit, encoding='utf-8'):
    line = raw.strip()
    if not line or line.startswith(('#', ';')):
        continue
    if line.startswith('['):
        section = line
        continue
    if section != '[Service]':
        continue
    key, _, value = line.partition('=')
    if key == 'Environment':
        for word in shlex.split(value):
            name, _, val = word.partition('=')
            environment[name] = resolve(val)
    elif key == 'EnvironmentFile':
        # Values from the file win over Environment=, as systemd does.
        for fline in open(envfile, encoding='utf-8'):
            fline = fline.strip()
            if fline and not fline.startswith('#'):
                name, _, val = fline.partition('=')
                from_file[name] = shlex.split(val)[0] if val else ''
    elif key in ('ExecStartPre', 'ExecStart'):
        (pre if key == 'ExecStartPre' else start).append(value)
environment.update(from_file)


def expand(command):
    words = []
    for word in shlex.split(command):
        if word.startswith('${') and word.endswith('}'):
            words.append(environment.get(word[2:-1], ''))
        elif word.startswith('$'):
            words.extend(environment.get(word[1:], '').split())
        else:
            words.append(word)
    return words


for name, value in environment.items():
    print(f'env {name}={value}')
for command in pre:
    print('pre ' + '\t'.join(expand(command)))
for command in start:
    print('start ' + '\t'.join(expand(command)))
