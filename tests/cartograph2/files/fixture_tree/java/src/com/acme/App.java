package com.acme;

import com.acme.model.Item;
import java.util.List;

public class App {
    public static void main(String[] args) {
        Item item = new Item();
        item.show();
    }
}
