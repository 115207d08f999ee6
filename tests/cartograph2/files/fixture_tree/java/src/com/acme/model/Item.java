package com.acme.model;

public class Item {
    public void show() {}
}
